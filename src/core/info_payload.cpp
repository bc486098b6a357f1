/*
 * Builds the reply of get_info. info_payload gathers the version, settings, folders, installed
 * version and running flag from AppState. serialize_info_payload writes them as compact JSON.
 */
#include "core/info_payload.h"

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "support/text.h"
#include "update/sync/index.h"

namespace dunmarra {

LauncherInfo info_payload(AppState& state) {
  LauncherInfo info;
  info.launcher_version = std::string(LAUNCHER_VERSION);
  info.channel = current_channel(state);
  info.after_start = current_after_start(state);
  info.language = current_language(state);
  info.platform = std::string(PLATFORM);
  info.game_dir = path_display(state.game_dir);
  info.log_dir = path_display(state.log_dir);
  info.installed_version = installed_version(state.data_dir);
  info.game_running = launched_game_running(state);
  return info;
}

std::string serialize_info_payload(const LauncherInfo& info) {
  // ordered_json keeps insertion order, so launcherVersion comes first and gameRunning last,
  // unlike the sorted keys of Error::ui.
  nlohmann::ordered_json reply;
  reply["launcherVersion"] = info.launcher_version;
  reply["channel"] = info.channel;
  reply["afterStart"] = info.after_start;
  reply["language"] = info.language;
  reply["platform"] = info.platform;
  reply["gameDir"] = info.game_dir;
  reply["logDir"] = info.log_dir;
  // With no installed version the key is written as JSON null rather than left out.
  reply["installedVersion"] = info.installed_version ? nlohmann::ordered_json(*info.installed_version) : nullptr;
  reply["gameRunning"] = info.game_running;
  return compact_json(reply);
}

}  // namespace dunmarra
