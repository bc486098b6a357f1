#pragma once
// Hands a link or a folder to the user's default program. The target travels as one argument to
// the desktop's launcher (GIO), never through a shell string.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dunmarra {

// Opens a URI with its default handler and waits for the answer; the error is the system's text.
std::expected<void, std::string> open_uri(std::string_view uri);

// The file:// URI of a folder.
std::string folder_uri(const std::filesystem::path& folder);

// The seam commands take, so tests can see what would be opened.
using Opener = std::function<std::expected<void, std::string>(std::string_view uri)>;

}  // namespace dunmarra
