#pragma once
// The launcher's self-update: the updater set up for the release channel, and the command
// check_launcher_update that finds, downloads, verifies and installs a newer launcher.
//
// Log lines (target dunmarra_launcher::commands):
//   WARN launcher update check failed: {updater's text}
//   INFO launcher update {version} found; installing
//   INFO launcher update downloaded

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "core/dispatch.h"
#include "update/launcher/updater.h"

namespace dunmarra {

inline constexpr std::string_view LAUNCHER_UPDATE_EVENT = "launcher-update";
inline constexpr std::string_view CHECK_FAILED_TEXT = "Could not check for a launcher update: {}";
inline constexpr std::string_view UPDATE_FAILED_TEXT = "The launcher update failed: {}";

// "{download_base}/launcher/{channel}/linux-x86_64.json"
std::string launcher_release_endpoint(std::string_view download_base, std::string_view channel);

// An updater for `channel`: `seams` (time limits, schemes, install path, exec) with the channel's
// endpoint, the release key of the configuration and the data folder for the download filled in.
// Fails with the updater's text when the endpoint is not usable.
std::expected<Updater, std::string> launcher_updater(AppState& state, std::string_view channel, UpdaterSettings seams = {});

// The payload of "launcher-update": {"version":…,"downloaded":…,"total":… or null}.
std::string launcher_update_payload(std::string_view version, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// check_launcher_update: answers null (nothing newer), the offered version as a JSON string (newer,
// but the game runs), or a failure: the Busy error value, the updater's own text when it cannot be
// set up, "Could not check for a launcher update: …" or "The launcher update failed: …". A
// successful install ends the process and answers nothing. The busy lock is released before every
// answer.
void check_launcher_update(AppHandle& app, AppState& state, Reply& reply, const UpdaterSettings& seams = {});

CommandBody check_launcher_update_body(UpdaterSettings seams = {});

}  // namespace dunmarra
