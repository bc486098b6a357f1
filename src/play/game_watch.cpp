#include "play/game_watch.h"

#include <sys/wait.h>

#include <cerrno>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "platform/log.h"

namespace dunmarra {
namespace {

// Stores `id` in the record, or clears it; a broken lock is left as it is.
void set_record(RunningGame& running_game, std::optional<std::uint32_t> id) {
  auto record = running_game.lock();
  if (!record.broken()) *record = id;
}

}  // namespace

std::optional<int> wait_for_game_exit(pid_t id) {
  int status = 0;
  while (::waitpid(id, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string exit_code_debug(std::optional<int> code) { return code ? fmt::format("Some({})", *code) : "None"; }

void watch_game_exit(GameProcess game, const std::shared_ptr<RunningGame>& running_game, AppHandle& app) {
  const std::optional<int> code = wait_for_game_exit(game.id);
  log::info(log::target::COMMANDS, fmt::format("game exited, code {}", exit_code_debug(code)));
  // Cleared before the page hears of the exit, so its reaction (get_info, a new play) sees no game.
  set_record(*running_game, std::nullopt);
  app.emit(GAME_EXITED_EVENT, code ? std::to_string(*code) : "null");
  if (auto window = app.main_window()) window->unminimize();
}

void record_and_watch(GameProcess game, std::shared_ptr<RunningGame> running_game, AppHandle& app) {
  set_record(*running_game, static_cast<std::uint32_t>(game.id));
  log::info(log::target::COMMANDS, fmt::format("game started, pid {}", game.id));
  try {
    // The watcher lives as long as the game, which may outlive the shell: it holds a copy of the
    // application handle that goes quiet when the shell is gone.
    std::thread([game, running_game, app = app.lasting_copy()] {
      // The thread is nobody's to join: an escaping exception would end the process.
      try {
        watch_game_exit(game, running_game, *app);
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception& failure) {
    set_record(*running_game, std::nullopt);
    log::warn(log::target::COMMANDS,
              fmt::format("the game (pid {}) runs but cannot be watched: {}", game.id, failure.what()));
  }
}

}  // namespace dunmarra
