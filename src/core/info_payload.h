#pragma once
// LauncherInfo: the reply of get_info and of the three set_ commands.

#include <optional>
#include <string>

#include "core/app_state.h"

namespace dunmarra {

struct LauncherInfo {
  std::string launcher_version;
  std::string channel;
  std::string after_start;
  std::string language;
  std::string platform;
  std::string game_dir;
  std::string log_dir;
  std::optional<std::string> installed_version;
  bool game_running = false;
};

// Reads each setting on its own (the lock is taken and released per value), the installed version
// from the index, and whether the game this launcher started still runs (no file test here).
LauncherInfo info_payload(AppState& state);

// Compact JSON, keys in declared order: launcherVersion … gameRunning.
std::string serialize_info_payload(const LauncherInfo& info);

}  // namespace dunmarra
