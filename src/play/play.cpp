#include "play/play.h"

#include <sys/stat.h>

#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/arguments.h"
#include "core/game_running.h"
#include "core/settings.h"
#include "platform/log.h"
#include "play/game_process.h"
#include "play/game_watch.h"
#include "play/log_tail.h"
#include "update/sync/index.h"
#include "update/manifest/manifest_validation.h"
#include "update/sync/server_ini.h"

namespace dunmarra {
namespace {

constexpr std::string_view LANGUAGE_ARGUMENT = "language";
constexpr std::string_view FALLBACK_WARNING_SUFFIX = " Starting the installed version.";

// Server.ini is the game's only way to find the realm: when an update could not run and the file is
// gone, it is written again from the server host the last sync stored. An existing file is left.
void repair_missing_server_ini(const AppState& state) {
  const std::filesystem::path server_ini = state.game_dir / SERVER_INI_NAME;
  struct stat info {};
  if (::stat(server_ini.c_str(), &info) == 0) return;
  const std::string host = read_index(index_path(state.data_dir)).server_host;
  if (!is_valid_host(host)) return;
  if (auto written = write_server_ini(state.game_dir, ServerInfo{.host = host}, state.config.website_base); !written) {
    log::warn(log::target::SYNC, fmt::format("could not write Server.ini: {}", error_message(written.error())));
  }
}

// Step 3: the update, or the installed version after a soft failure.
std::expected<PlayResult, Error> update_or_fall_back(EventSink& events, AppState& state, std::string_view channel,
                                                     const SyncOptions& options) {
  auto updated = sync_game(events, state.http, state, channel, SyncMode::Normal, options);
  if (updated) return PlayResult{std::move(updated->version), std::nullopt};
  Error failure = std::move(updated.error());
  if (!is_soft_update_failure(failure)) return std::unexpected(std::move(failure));
  auto installed = installed_version(state.data_dir);
  if (!installed) return std::unexpected(std::move(failure));

  log::warn(log::target::COMMANDS,
            fmt::format("update failed ({}); starting installed version {}", error_debug(failure), *installed));
  repair_missing_server_ini(state);
  return PlayResult{std::move(*installed), std::move(failure)};
}

// Step 4: the check, and the upload as a detached task. The result is ready once the upload ended;
// it is not valid when nothing is sent.
ReportInFlight start_log_report(AppState& state, std::string_view channel, std::string_view version,
                                const LogReportOptions& options) {
  auto tail = read_log_tail(state.game_dir, state.data_dir);
  if (!tail) return {};
  log::info(log::target::COMMANDS,
            fmt::format("log report: the last run did not end cleanly, sending the end of {} ({} bytes)", tail->source,
                        tail->lines.size()));
  // A dropped task destroys the promise unfulfilled, which also makes the future ready: a close
  // waiting for the report never waits for a task that will not run.
  auto done = std::make_shared<std::promise<void>>();
  ReportInFlight in_flight = done->get_future().share();
  LogReport report{std::move(*tail),
                   std::string(channel),
                   std::string(version),
                   state.data_dir,
                   state.config.website_base,
                   state.config.loopback_http ? LoopbackHttp::Allowed : LoopbackHttp::Refused,
                   state.http};
  state.tasks->spawn([report = std::move(report), options, done] {
    try {
      send_log_report(report, options);
    } catch (...) {
      done->set_value();
      throw;
    }
    done->set_value();
  });
  return in_flight;
}

}  // namespace

std::string play_result_json(const PlayResult& result) {
  std::string json = "{\"version\":";
  append_json_string(json, result.version);
  json += ",\"warning\":";
  if (result.warning) {
    append_json_string(json, error_message(*result.warning) + std::string(FALLBACK_WARNING_SUFFIX));
    json += ",\"warningError\":" + compact_json(result.warning->ui());
  } else {
    json += "null,\"warningError\":null";
  }
  json += '}';
  return json;
}

bool is_soft_update_failure(const Error& error) {
  return error.is<Error::Offline>() || error.is<Error::Http>() || error.is<Error::BadSignature>();
}

std::string choose_game_language(const std::optional<std::string>& requested, std::string_view saved) {
  if (requested && !requested->empty() && is_known_language(*requested)) return *requested;
  if (!saved.empty()) return std::string(saved);
  return std::string(FALLBACK_LANGUAGE);
}

std::expected<PlayResult, Error> launch_game(AppHandle& app, AppState& state, const std::optional<std::string>& language,
                                             const PlayOptions& options) {
  // 1. The busy lock: held until this function returns, on every path.
  auto busy = state.busy.try_acquire();
  if (!busy) return std::unexpected(Error::Busy{});

  // 2. The game must not run.
  if (is_game_running(state)) return std::unexpected(Error::GameRunning{});

  // 3. The update, or the installed version. The channel read here also labels the report.
  const std::string channel = current_channel(state);
  auto result = update_or_fall_back(app, state, channel, options.sync);
  if (!result) return std::unexpected(std::move(result.error()));

  // 4. The report of an unclean previous run. Before the start, so that a start that fails (missing
  // executable) still has its report on the way.
  ReportInFlight report = start_log_report(state, channel, result->version, options.report);

  // 5-7. The language, the start, the record and the watcher.
  const std::string game_language = choose_game_language(language, current_language(state));
  auto game = start_game_process(state.game_dir, state.log_dir, game_language);
  if (!game) return std::unexpected(std::move(game.error()));
  record_and_watch(*game, state.running_game, app);

  // 8. Keep, close or minimize.
  apply_after_start(current_after_start(state), app, *state.tasks, options.close_delay, std::move(report),
                    options.report.timeout);
  return result;
}

CommandBody play_command(PlayOptions options) {
  return [options = std::move(options)](AppHandle& app, AppState& state, CommandCall& call) {
    auto language = optional_string_argument(call.args_json, LANGUAGE_ARGUMENT, call.name);
    if (!language) {
      call.reply.reject(std::move(language.error()));
      return;
    }
    auto result = launch_game(app, state, *language, options);
    if (!result) {
      call.reply.reject(error_to_ipc(std::move(result.error())));
      return;
    }
    call.reply.resolve_json(play_result_json(*result));
  };
}

}  // namespace dunmarra
