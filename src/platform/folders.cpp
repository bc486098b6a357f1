/*
 * Finds the player's local data folder, which is $XDG_DATA_HOME when it is absolute and otherwise
 * the home folder's .local/share, and puts the log folder beneath it under the application
 * identifier.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace dunmarra {

std::expected<std::filesystem::path, std::string> local_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // When HOME is unset or relative, the password entry for the real user ID gives the home
    // folder.
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return std::unexpected(std::string("the home folder is not known"));
  return std::filesystem::path(home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> app_log_folder() {
  auto local = local_data_folder();
  // The error text is passed up unchanged.
  if (!local) return local;
  return *local / APP_IDENTIFIER / "logs";
}

}  // namespace dunmarra
