#pragma once
// The game's settings file on a fresh installation: Option.ini starts as a copy of the shipped
// Option.ini.default. An existing Option.ini belongs to the player and is never touched.

#include <filesystem>
#include <string_view>

namespace dunmarra {

inline constexpr std::string_view OPTION_INI_NAME = "Option.ini";
inline constexpr std::string_view OPTION_INI_DEFAULT_NAME = "Option.ini.default";
// The copy is written here first as a new file (whatever is at this name is removed, never opened)
// and flushed to the disk, then moved into place.
inline constexpr std::string_view OPTION_INI_COPY_NAME = "Option.ini.copy";

// When game_dir holds Option.ini.default and no Option.ini, makes Option.ini a copy of the default.
// The copy is moved into place only if no Option.ini exists at that very moment (a rename that
// refuses to replace): the settings dialog may save the player's Option.ini while a sync runs, and
// that file must win. A failed copy writes WARN "could not create Option.ini: {error}" (target
// dunmarra_launcher::sync) and leaves no copy behind; success and the lost race are silent.
void provide_option_ini(const std::filesystem::path& game_dir);

}  // namespace dunmarra
