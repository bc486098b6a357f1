#pragma once
// The running game's record and its exit watcher. After a start, the game's id goes into
// AppState's running_game (so get_info and a new play see it running) and one thread of its own
// waits for exactly that process. When the game ends, the watcher clears the record first and only
// then tells the page "game-exited" with the exit code (null when the game was ended by a signal or
// the wait failed), and brings the window back. Nobody joins the thread: it lives as long as the
// game, and with the launcher's process when the launcher ends first; once the shell is gone its
// event and window calls do nothing.
//
// Log lines (target dunmarra_launcher::commands):
//   INFO game started, pid {id}
//   INFO game exited, code Some({code}) | game exited, code None
//   WARN the game (pid {id}) runs but cannot be watched: {why}

#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "play/game_process.h"

namespace dunmarra {

inline constexpr std::string_view GAME_EXITED_EVENT = "game-exited";

// Waits without time limit for the process to end: its exit code, or nullopt when it ended by a
// signal or the wait failed.
std::optional<int> wait_for_game_exit(pid_t id);

// "Some(3)" or "None", as the exit line writes the code.
std::string exit_code_debug(std::optional<int> code);

// The watcher thread's body: the wait, the exit line, the record cleared, the event, the unminimize.
void watch_game_exit(GameProcess game, const std::shared_ptr<RunningGame>& running_game, AppHandle& app);

// Records the started game and starts its watcher. When no thread can be started the record is
// cleared again (a record nobody clears would refuse every later play), a WARN line says so, and the
// game goes on unwatched.
void record_and_watch(GameProcess game, std::shared_ptr<RunningGame> running_game, AppHandle& app);

}  // namespace dunmarra
