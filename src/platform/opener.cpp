/*
 * Hands a URI to GIO's default handler for it and builds file URIs for folders, releasing the GLib
 * objects it receives.
 */
#include "platform/opener.h"

#include <gio/gio.h>

namespace dunmarra {

std::expected<void, std::string> open_uri(std::string_view uri) {
  std::string target(uri);
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(target.c_str(), nullptr, &failure)) return {};
  // A failure that leaves no GError still returns a reason. When there is a GError, it is freed
  // after its message has been copied.
  std::string text = failure != nullptr ? failure->message : "no program is set to open it";
  if (failure != nullptr) g_error_free(failure);
  return std::unexpected(std::move(text));
}

std::string folder_uri(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  std::string text(uri);
  g_free(uri);
  g_object_unref(file);
  return text;
}

}  // namespace dunmarra
