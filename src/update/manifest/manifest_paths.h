#pragma once
// Path rules shared by the manifest check, the sync run and its finishing step. A manifest path is
// text from the download server: it may only ever name a file below the game folder, never the
// download folder, and never a name that Windows would treat as a device.

#include <filesystem>
#include <optional>
#include <string_view>

namespace dunmarra {

// The download folder inside the game folder: partial downloads live here between runs.
inline constexpr std::string_view TEMP_DIR_NAME = ".dunmarra-tmp";

// The longest manifest path accepted, in bytes.
inline constexpr std::size_t MAX_MANIFEST_PATH_BYTES = 400;

// `path` ('/'-separated, relative) as a relative path of plain names, or nothing when it is empty,
// longer than 400 bytes, absolute, holds a backslash, NUL, ':' or an empty, "." or ".." component,
// has a component ending in a blank or '.', names a reserved device (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-9, LPT0-9 and COM/LPT with a superscript digit, whatever follows the first '.'), or
// starts with the download folder. Callers join the result onto the game folder.
std::optional<std::filesystem::path> safe_join(std::string_view path);

// Whether safe_join accepts `path`, without building the joined path (checking a large manifest
// should cost no allocation per file).
bool is_safe_relative_path(std::string_view path);

// Whether one path component is the download folder's name (exact bytes, letter case included).
bool is_temp_dir_component(std::string_view component);

// Whether `path` lies strictly inside `base`, compared component by component (repeated separators
// count as one; 'Games2' is not inside 'Games'; `base` itself is not inside).
bool is_inside(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether a manifest path names one of the player's own files at the top of the game folder
// (Option.ini or Server.ini, ASCII letter case ignored). The sync never touches these.
bool is_protected_config(std::string_view path);

}  // namespace dunmarra
