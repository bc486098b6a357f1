/*
 * Decides whether the game is running: the launcher's own record of the game it started wins, and
 * otherwise a file check runs in which any exception means not running.
 */
#include "core/game_running.h"

#include "platform/exe_in_use.h"

namespace dunmarra {

bool game_exe_in_use(std::filesystem::path game_dir) {
  try {
    return executable_in_use(game_dir / GAME_EXE_NAME);
  } catch (...) {
    return false;
  }
}

bool is_game_running(AppState& state) {
  if (launched_game_running(state)) return true;
  return game_exe_in_use(state.game_dir);
}

}  // namespace dunmarra
