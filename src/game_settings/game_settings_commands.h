#pragma once
// get_game_settings and save_game_settings: the settings dialog's two synchronous commands. They
// run on the main thread one at a time, take no lock and do not ask whether the game runs: the page
// tells the player that changes apply at the game's next start.

#include <filesystem>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "core/dispatch.h"
#include "game_settings/game_settings.h"

namespace dunmarra {

inline constexpr std::string_view SAVE_GAME_SETTINGS_ARGUMENT = "settings";

// The game folder's Option.ini.
std::filesystem::path option_ini_path(const AppState& state);

// Replies GameSettingsInfo: Option.ini read on the monitor of the window "main" (Option.ini.default
// when the file information of Option.ini cannot be read; the defaults when the file there cannot
// be read, is over INI_FILE_LIMIT or is UTF-16 text). Never fails, logs nothing.
void get_game_settings(AppHandle& app, AppState& state, Reply& reply);

// Sets the settings' keys in Option.ini (started from Option.ini.default when there is none) and
// replaces the file, keeping every other line. Replies null and logs "game settings saved to {}",
// or fails with the Io error of Option.ini. An Option.ini that is there but cannot be read (also
// one over INI_FILE_LIMIT, or UTF-16 text) is refused with its Io error and nothing is written:
// the player's file is never replaced by one built from nothing. Nor is a file written that the
// next read would refuse: settings whose file would come out over INI_FILE_LIMIT are refused with
// the read's FileTooLarge error, and Option.ini stays as it was.
void save_game_settings(AppState& state, const GameSettings& settings, Reply& reply);

// The bodies for the command table; save_game_settings reads its argument `settings` first and
// refuses an unreadable one with the bridge's invalid-arguments text.
CommandBody get_game_settings_body();
CommandBody save_game_settings_body();

}  // namespace dunmarra
