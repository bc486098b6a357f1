/*
 * Builds the reply of get_game_settings. default_resolution asks the main window for its monitor's
 * size, and game_settings_info combines the settings and defaults with the resolution lists
 * derived from that size. game_settings_info_json then writes the result as compact ordered JSON,
 * with every size as a two-number array.
 */
#include "game_settings/game_settings_info.h"

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/error.h"

namespace dunmarra {
namespace {

// For example, {1920, 1080} becomes [1920, 1080].
nlohmann::ordered_json size_json(Resolution size) { return nlohmann::ordered_json::array({size.width, size.height}); }

nlohmann::ordered_json sizes_json(const std::vector<Resolution>& sizes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Resolution size : sizes) list.push_back(size_json(size));
  return list;
}

}  // namespace

// Falls back in two cases: when there is no main window, and when monitor_size returns no value.
Resolution default_resolution(AppHandle& app) {
  const auto window = app.main_window();
  if (window == nullptr) return FALLBACK_NATIVE_SIZE;
  const auto monitor = window->monitor_size();
  if (!monitor) return FALLBACK_NATIVE_SIZE;
  return {monitor->width, monitor->height};
}

// Both lists get the settings' own width and height, and each adds it only in its own mode, so the
// current size is always in the list of the mode in use.
GameSettingsInfo game_settings_info(const GameSettings& settings, Resolution native) {
  const Resolution stored{settings.width, settings.height};
  return {
      .settings = settings,
      .defaults = DEFAULT_GAME_SETTINGS,
      .nativeWidth = native.width,
      .nativeHeight = native.height,
      .fullscreenResolutions = fullscreen_resolutions(native, settings.windowMode, stored),
      .windowResolutions = window_resolutions(native, settings.windowMode, stored),
      .defaultResolution = derived_resolution(native),
      .platform = std::string(PLATFORM),
  };
}

// The keys are assigned in the order the reply documents.
std::string game_settings_info_json(const GameSettingsInfo& info) {
  nlohmann::ordered_json reply;
  reply["settings"] = game_settings_value(info.settings);
  reply["defaults"] = game_settings_value(info.defaults);
  reply["nativeWidth"] = info.nativeWidth;
  reply["nativeHeight"] = info.nativeHeight;
  reply["fullscreenResolutions"] = sizes_json(info.fullscreenResolutions);
  reply["windowResolutions"] = sizes_json(info.windowResolutions);
  reply["defaultResolution"] = size_json(info.defaultResolution);
  reply["platform"] = info.platform;
  return compact_json(reply);
}

}  // namespace dunmarra
