/*
 * Fetches promo.json and a channel's changelog.json as plain JSON values and wraps each in a
 * command body for the page. Both share fetch_json_feed, which passes fetch errors through
 * unchanged and names the feed in parse errors. The two bodies differ only in how a failure
 * reaches the page and the log.
 */
#include "realm/json_feeds.h"

#include <fmt/format.h>

#include "core/settings.h"
#include "platform/log.h"

namespace dunmarra {
namespace {

// The value of the feed called `name` at `url`.
std::expected<nlohmann::json, Error> fetch_json_feed(const HttpClient& client, const std::string& url,
                                                     std::string_view name, std::chrono::milliseconds timeout) {
  auto body = fetch_feed(client, url, name, timeout);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = parse_feed_value(*body);
  // A reader message M becomes "promo.json: M" or "changelog.json: M".
  if (!value) return std::unexpected(Error(Error::Other{fmt::format("{}: {}", name, value.error())}));
  return std::move(*value);
}

}  // namespace

std::expected<nlohmann::json, Error> fetch_promo(const HttpClient& client, std::string_view download_base,
                                                 std::chrono::milliseconds timeout) {
  return fetch_json_feed(client, fmt::format("{}/promo.json", download_base), "promo.json", timeout);
}

std::expected<nlohmann::json, Error> fetch_changelog(const HttpClient& client, std::string_view download_base,
                                                     std::string_view channel, std::chrono::milliseconds timeout) {
  // Checked before the address is built, so an unknown channel costs no request.
  if (!is_known_channel(channel)) {
    return std::unexpected(Error(Error::Other{fmt::format("Unknown channel {}", channel)}));
  }
  // The name omits the channel, so size and parse errors read the same for every channel.
  return fetch_json_feed(client, fmt::format("{}/{}/changelog.json", download_base, channel), "changelog.json",
                         timeout);
}

CommandBody get_promo_body(std::chrono::milliseconds timeout) {
  return [timeout](AppHandle&, AppState& state, CommandCall& call) {
    auto value = fetch_promo(state.http, state.config.download_base, timeout);
    if (!value) {
      call.reply.reject(error_to_ipc(std::move(value.error())));
      return;
    }
    // The page gets the value written again by compact_json, not the server's bytes.
    call.reply.resolve_json(compact_json(*value));
  };
}

CommandBody get_changelog_body(std::chrono::milliseconds timeout) {
  return [timeout](AppHandle&, AppState& state, CommandCall& call) {
    // Read once: the same channel builds the address and the log line, whatever a switch does meanwhile.
    const std::string channel = current_channel(state);
    auto value = fetch_changelog(state.http, state.config.download_base, channel, timeout);
    if (!value) {
      log::info(log::target::COMMANDS,
                fmt::format("changelog for {} not available, the What's new slide is skipped: {}", channel,
                            error_debug(value.error())));
      // The error is still whole here because only the log line above read it.
      call.reply.reject(error_message(value.error()));
      return;
    }
    call.reply.resolve_json(compact_json(*value));
  };
}

}  // namespace dunmarra
