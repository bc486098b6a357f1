/*
 * Reads the server host from the index, runs the login and game probes as two pool tasks, waits
 * for both, and builds the reply JSON.
 */
#include "realm/check_servers.h"

#include <future>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "realm/blocking_task.h"
#include "update/sync/index.h"

namespace dunmarra {

std::string serialize_server_check(const ServerCheck& check) {
  // ordered_json keeps insertion order, so the reply always reads host, login, game.
  nlohmann::ordered_json reply;
  reply["host"] = check.host;
  reply["login"] = check.login;
  reply["game"] = check.game;
  return compact_json(reply);
}

std::expected<ServerCheck, std::string> check_servers(AppState& state, const ProbeOptions& options) {
  std::string host = read_index(index_path(state.data_dir)).server_host;
  // With no host, the fixed text is the rejection and no task is started.
  if (host.empty()) return std::unexpected(std::string(SERVER_HOST_UNKNOWN));

  // Both probes start before either is awaited; each owns its own copy of the host.
  std::future<bool> login =
      start_blocking<bool>(*state.tasks, [host, options] { return probe_login_server(host, options); });
  std::future<bool> game =
      start_blocking<bool>(*state.tasks, [host, options] { return probe_game_server(host, options); });

  ServerCheck check{.host = std::move(host)};
  // A probe that threw or never ran counts as unreachable. The login wait comes first, while the
  // game probe is already running.
  check.login = answer_or(login, false);
  check.game = answer_or(game, false);
  return check;
}

CommandBody check_servers_body(ProbeOptions options) {
  return [options = std::move(options)](AppHandle&, AppState& state, CommandCall& call) {
    auto check = check_servers(state, options);
    if (!check) {
      call.reply.reject(std::move(check.error()));
      return;
    }
    call.reply.resolve_json(serialize_server_check(*check));
  };
}

}  // namespace dunmarra
