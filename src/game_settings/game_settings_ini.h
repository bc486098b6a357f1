#pragma once
// GameSettings to and from the lines of Option.ini: which key holds each field, the rule for
// reading it and the rule for setting it.

#include "game_settings/game_settings.h"
#include "game_settings/game_settings_resolutions.h"
#include "game_settings/option_ini.h"

namespace dunmarra {

// Every field read from the lines (a missing or unreadable value takes its default), the size by
// stored_resolution on the `native` monitor size, and graphicsPreset as the nearest preset of the
// six quality values read.
GameSettings game_settings_from_ini(const IniLines& lines, Resolution native);

// Sets the keys of every field, clamped, in a fixed order: a section that is missing is appended
// at the end and a missing key goes after the last line of its section, so the order gives a file
// built from nothing its layout. Every other line is left as it is. The file's Preset is the exact
// preset of the six quality values as written; the page's graphicsPreset is not used.
void apply_game_settings(IniLines& lines, const GameSettings& settings);

}  // namespace dunmarra
