// Reading Option.ini into lines and writing the lines back.

#include <cerrno>
#include <cstdio>

#include "game_settings/option_ini.h"
#include "platform/files.h"

namespace dunmarra {

std::expected<IniLines, IoError> read_ini_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_ini_lines(*bytes);
}

IniLines read_ini_lines(const std::filesystem::path& path) {
  // A file that cannot be read reads like an empty one: the caller falls back to its defaults.
  auto lines = read_ini_file(path);
  return lines ? std::move(*lines) : IniLines{};
}

std::expected<void, Error> write_ini_lines(const IniLines& lines, const std::filesystem::path& path) {
  // The player sees the file they know in the message, whichever step failed.
  const auto failed = [&path](IoError error) { return std::unexpected(io_error_with_context(std::move(error), path)); };
  // A rename replaces the target whatever its mode. A player who made the file read-only (so that
  // the game stops resetting it) gets the refusal that writing it in place would give.
  if (is_write_protected(path)) return failed(IoError::from_errno(EACCES));
  if (path.has_parent_path()) {
    if (auto created = create_folders(path.parent_path()); !created) return failed(std::move(created.error()));
  }
  // write_file refuses a symbolic link at the temporary name rather than writing through it.
  const std::filesystem::path temporary = tmp_sibling(path);
  if (auto written = write_file(temporary, ini_file_bytes(lines)); !written) return failed(std::move(written.error()));
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return failed(IoError::last());
  return {};
}

}  // namespace dunmarra
