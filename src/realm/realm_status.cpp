#include "realm/realm_status.h"

#include <future>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "realm/blocking_task.h"
#include "realm/feed_fetch.h"
#include "realm/fetch_body.h"
#include "support/json_reader.h"
#include "update/sync/index.h"

namespace dunmarra {
namespace {

// null reads as absent; anything but the type `read` expects fails.
template <typename T>
std::function<json::Read<void>(json::Reader&)> store_optional(std::optional<T>& target,
                                                              json::Read<T> (json::Reader::*read)()) {
  return [&target, read](json::Reader& reader) -> json::Read<void> {
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token.error()));
    if (*token == json::Token::Null) {
      target.reset();
      return reader.read_null();
    }
    auto value = (reader.*read)();
    if (!value) return std::unexpected(std::move(value.error()));
    target = *value;
    return {};
  };
}

// The state the website's answer gives.
RealmStatus from_website(const ApiStatus& api) {
  if (api.online) return {"online", api.players};
  if (api.opening.value_or(false)) return {"soon", std::nullopt};
  return {"offline", std::nullopt};
}

}  // namespace

std::expected<ApiStatus, std::string> parse_api_status(std::string_view body) {
  ApiStatus status;
  const json::Field fields[] = {
      {"online", json::Presence::Defaulted, json::store_into(status.online)},
      {"players", json::Presence::Defaulted, store_optional(status.players, &json::Reader::read_u64)},
      {"opening", json::Presence::Defaulted, store_optional(status.opening, &json::Reader::read_bool)},
  };
  // The same nesting limit as every other document the realm reads.
  json::Reader reader(body, FEED_MAX_NESTING);
  if (auto record = json::read_record(reader, "ApiStatus", fields); !record) {
    return std::unexpected(std::move(record.error().message));
  }
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error().message));
  return status;
}

std::string serialize_realm_status(const RealmStatus& status) {
  nlohmann::ordered_json reply;
  reply["state"] = status.state;
  reply["players"] = status.players ? nlohmann::ordered_json(*status.players) : nlohmann::ordered_json(nullptr);
  return compact_json(reply);
}

RealmStatus realm_status(AppState& state, const RealmStatusOptions& options) {
  // Read on every call, before the request, so the fallback has its host whatever happens.
  std::string host = read_index(index_path(state.data_dir)).server_host;

  // The website first, its answer at most REALM_DOCUMENT_LIMIT bytes (announced or received). Why
  // it failed is of no interest: every failure, a body over the limit included, ends in the probe.
  const HttpRequest request{
      .url = state.config.website_base + "/api/status",
      .headers = {{"accept", "application/json"}},
      .timeout = options.timeout,
  };
  if (auto fetched = fetch_body(state.http, request)) {
    if (auto api = parse_api_status(fetched->body)) return from_website(*api);
  }

  // The fallback: the login server's port.
  if (host.empty()) return {"unknown", std::nullopt};
  std::future<bool> login = start_blocking<bool>(
      *state.tasks, [host = std::move(host), probe = options.probe] { return probe_login_server(host, probe); });
  return {answer_or(login, false) ? "online" : "offline", std::nullopt};
}

CommandBody server_status_body(RealmStatusOptions options) {
  return [options = std::move(options)](AppHandle&, AppState& state, CommandCall& call) {
    call.reply.resolve_json(serialize_realm_status(realm_status(state, options)));
  };
}

}  // namespace dunmarra
