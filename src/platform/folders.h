#pragma once
// Where the launcher keeps its files. The local application data folder is $XDG_DATA_HOME when it
// is an absolute path, else ~/.local/share.

#include <expected>
#include <filesystem>
#include <string>

namespace dunmarra {

inline constexpr std::string_view APP_IDENTIFIER = "com.dunmarra.launcher";

// The local application data folder, or why it could not be found.
std::expected<std::filesystem::path, std::string> local_data_folder();

// The application's log folder: local data / com.dunmarra.launcher / logs.
std::expected<std::filesystem::path, std::string> app_log_folder();

}  // namespace dunmarra
