#pragma once
#include <filesystem>

#include "core/app_state.h"

namespace dunmarra {

// Whether the game folder's executable is held by a running program (see executable_in_use).
bool game_exe_in_use(std::filesystem::path game_dir);

// True while the game this launcher started has not exited; otherwise whether its executable is
// in use. Never fails: a failed check counts as not running. Blocks on the file system, so it is
// called from task threads, never the main thread.
bool is_game_running(AppState& state);

}  // namespace dunmarra
