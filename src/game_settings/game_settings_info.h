#pragma once
// GameSettingsInfo: the reply of get_game_settings, everything the settings dialog needs in one
// object: the settings read from Option.ini, the defaults, the monitor's size and the resolutions
// to offer.

#include <string>
#include <vector>

#include "core/app_handle.h"
#include "game_settings/game_settings.h"
#include "game_settings/game_settings_resolutions.h"

namespace dunmarra {

struct GameSettingsInfo {
  GameSettings settings;
  GameSettings defaults;
  std::uint32_t nativeWidth = 0;
  std::uint32_t nativeHeight = 0;
  std::vector<Resolution> fullscreenResolutions;  // largest first
  std::vector<Resolution> windowResolutions;      // largest first
  Resolution defaultResolution;
  std::string platform;
};

// The physical size of the monitor that shows the window "main"; FALLBACK_NATIVE_SIZE when there
// is no window or the shell cannot tell. What the shell reports is taken as it is.
Resolution default_resolution(AppHandle& app);

// The reply for settings read from a file on a monitor of size `native`.
GameSettingsInfo game_settings_info(const GameSettings& settings, Resolution native);

// Compact JSON with the keys settings, defaults, nativeWidth, nativeHeight, fullscreenResolutions,
// windowResolutions, defaultResolution, platform; each size a [width, height] array.
std::string game_settings_info_json(const GameSettingsInfo& info);

}  // namespace dunmarra
