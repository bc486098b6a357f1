#pragma once
// check_updates: the page's cheap question whether anything is new. One reply with the channel,
// the installed and the published game version, whether a game update is due (or why the game
// check failed), whether a newer launcher is published, and whether the game runs. It changes
// nothing; installing is left to update_game and check_launcher_update.
//
// The game check and the launcher check run concurrently, each abandoned (its request cancelled)
// at its own deadline, while this task asks whether the game runs.
//
// Log lines (target dunmarra_launcher::commands):
//   WARN update check {channel}: timed out
//   WARN update check {channel}: {error debug form}
//   WARN launcher update check failed: {updater's text}
//   WARN launcher update check timed out
//   INFO update check {channel}: game {installed} -> {published}, launcher update {launcher}, game running {bool}
//        (versions as None or Some("…")), only when a game update is due or a launcher is offered

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "core/dispatch.h"
#include "update/manifest/fetch_manifest.h"
#include "update/launcher/updater.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{30'000};

struct CheckUpdatesOptions {
  // Limit of the game check and, separately, of the launcher check, counted from their start.
  std::chrono::milliseconds update_check_timeout = UPDATE_CHECK_TIMEOUT;
  // The full manifest fetch; its signature_timeout also limits the ranged request.
  ManifestFetchOptions manifest;
  // The launcher check's updater settings (time limits, schemes).
  UpdaterSettings launcher;
};

// The reply; serialized with its keys in this order.
struct UpdateCheck {
  std::string channel;
  std::optional<std::string> installed_version;
  std::optional<std::string> game_version;
  bool game_update = false;
  std::optional<std::string> game_error;
  std::optional<std::string> launcher_update;
  bool game_running = false;

  bool operator==(const UpdateCheck&) const = default;
};

// {"channel":…,"installedVersion":…,"gameVersion":…,"gameUpdate":…,"gameError":…,"launcherUpdate":…,"gameRunning":…}
std::string serialize_update_check(const UpdateCheck& check);

// The launcher check: the offered version when a newer launcher is published, nullopt when none,
// or the updater's failure text. Never downloads anything.
std::expected<std::optional<std::string>, std::string> launcher_update_version(AppState& state, std::string_view channel,
                                                                               const UpdaterSettings& seams = {},
                                                                               std::stop_token stop = {});

// The whole check, or nullopt at once (no log line, no request) when the busy lock is held. The lock
// is held for the run and released before this returns. Never fails.
std::optional<UpdateCheck> check_updates(AppHandle& app, AppState& state, const CheckUpdatesOptions& options = {});

// The command: answers serialize_update_check, or JSON null when busy.
CommandBody check_updates_body(CheckUpdatesOptions options = {});

}  // namespace dunmarra
