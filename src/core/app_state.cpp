#include "core/app_state.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "build_settings.h"
#include "platform/log.h"

namespace dunmarra {

AppConfig AppConfig::built_in() {
  return AppConfig{build::DOWNLOAD_BASE, build::WEBSITE_BASE, build::MANIFEST_PUBLIC_KEY, build::UPDATER_PUBLIC_KEY,
                   build::LOOPBACK_HTTP};
}

AppState::AppState(std::filesystem::path data_dir, std::filesystem::path game_dir, std::filesystem::path log_dir,
                   HttpClient http, AppConfig config, Settings settings)
    : data_dir(std::move(data_dir)),
      game_dir(std::move(game_dir)),
      log_dir(std::move(log_dir)),
      http(std::move(http)),
      config(std::move(config)),
      settings(std::move(settings)),
      tasks(std::make_unique<TaskPool>([](std::string_view what) {
        log::error(log::target::LAUNCHER, std::string("a command task ended abnormally: ") + std::string(what));
      })) {}

bool launched_game_running(AppState& state) {
  auto guard = state.running_game->lock();
  return !guard.broken() && guard->has_value();
}

bool end_work(AppState& state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  state.closing.request_stop();
  // The holder releases the lock just before its reply and ends right after; the pool tests the
  // lock again at each end, so no polling is needed.
  if (!state.tasks->wait_until([&state] { return !state.busy.held(); }, limit)) {
    log::warn(log::target::LAUNCHER,
              fmt::format("the running update or check did not end within {} ms; the launcher ends without waiting for it",
                          limit.count()));
    return state.tasks->idle();
  }
  // The lock is free a moment before the holder's task ends: a short wait lets that end be seen, so
  // a clean end is not taken for work left running. Requests still reading are not waited for.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return state.tasks->wait_idle_for(std::clamp(left, std::chrono::milliseconds{0}, HOLDER_END_GRACE));
}

}  // namespace dunmarra
