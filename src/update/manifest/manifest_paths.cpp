#include "update/manifest/manifest_paths.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/text.h"

namespace dunmarra {
namespace {

// One digit as Windows reads device names: 0-9 or a superscript one, two or three.
bool is_device_digit(std::string_view text) {
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  return text == "\u00B9" || text == "\u00B2" || text == "\u00B3";
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() && std::ranges::equal(text, upper, {}, ascii_upper);
}

// Windows opens a device for these names whatever extension follows ("nul .txt" included). Checked
// in place: every manifest path passes here, so no copy is made of it.
bool is_reserved_device_stem(std::string_view piece) {
  std::string_view stem = piece.substr(0, piece.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);

  constexpr std::array<std::string_view, 6> names{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::any_of(names, [&](std::string_view name) { return equals_ignoring_ascii_case(stem, name); })) {
    return true;
  }
  if (stem.size() < 3) return false;
  const std::string_view prefix = stem.substr(0, 3);
  return (equals_ignoring_ascii_case(prefix, "COM") || equals_ignoring_ascii_case(prefix, "LPT")) &&
         is_device_digit(stem.substr(3));
}

bool is_acceptable_piece(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." && piece.find(':') == std::string_view::npos &&
         !piece.ends_with(' ') && !piece.ends_with('.') && !is_reserved_device_stem(piece);
}

// Components as a path reads lexically: the root, then the names; empty pieces and "." after the
// first component are dropped, so "a//b" and "a/./b" have the components of "a/b".
std::vector<std::string> components(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  if (text.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece(text.data() + start, end - start);
    if (!piece.empty() && !(piece == "." && !parts.empty())) parts.emplace_back(piece);
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > MAX_MANIFEST_PATH_BYTES) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path.starts_with('/')) return false;

  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!is_acceptable_piece(piece)) return false;
    // The download folder is ours: a manifest file there could overwrite or be taken for a partial download.
    if (first && is_temp_dir_component(piece)) return false;
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<std::filesystem::path> safe_join(std::string_view path) {
  if (!is_safe_relative_path(path)) return std::nullopt;
  // Every piece is a plain non-empty name with single '/' between them, so joining the pieces one by
  // one would give back exactly this text.
  return std::filesystem::path(std::string(path));
}

bool is_temp_dir_component(std::string_view component) { return component == TEMP_DIR_NAME; }

bool is_inside(const std::filesystem::path& base, const std::filesystem::path& path) {
  const auto base_parts = components(base);
  const auto path_parts = components(path);
  return path_parts.size() > base_parts.size() && std::equal(base_parts.begin(), base_parts.end(), path_parts.begin());
}

bool is_protected_config(std::string_view path) {
  const std::string lowered = ascii_lowered(path);
  return lowered == "option.ini" || lowered == "server.ini";
}

}  // namespace dunmarra
