// Reading Option.ini into lines and writing the lines back.

#include <cerrno>
#include <string>

#include "game_settings/option_ini.h"
#include "platform/files.h"

namespace dunmarra {
namespace {

// A UTF-16 byte-order mark, little or big endian (a UTF-32 little-endian one starts the same way).
bool starts_as_utf16(std::string_view bytes) { return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"); }

}  // namespace

std::expected<IniLines, IoError> read_ini_file(const std::filesystem::path& path) {
  auto bytes = read_file_at_most(path, INI_FILE_LIMIT);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (starts_as_utf16(*bytes)) return std::unexpected(IoError::custom(IoKind::InvalidData, std::string(UTF16_REFUSAL)));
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
  const std::string bytes = ini_file_bytes(lines);
  // The rewrite can grow a file that was read just under the limit (every LF becomes CR LF): a
  // file the next read would refuse is not written, and the player's file stays as it was.
  if (bytes.size() > INI_FILE_LIMIT) return failed(file_too_large(INI_FILE_LIMIT));
  auto replaced = replace_file(path, [&bytes](const WritePiece& write) { return write(bytes); });
  if (!replaced) return failed(std::move(replaced.error().error));
  return {};
}

}  // namespace dunmarra
