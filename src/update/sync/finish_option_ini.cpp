#include "update/sync/finish_option_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/log.h"

namespace dunmarra {
namespace {

bool has_metadata(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

enum class Placed { Yes, NameTaken };

// Moves `source` to `target` unless `target` exists. A file system without a no-replace rename
// gets a hard link instead, which refuses an existing name just the same.
std::expected<Placed, IoError> move_unless_taken(const std::filesystem::path& source,
                                                 const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Placed::Yes;
  if (errno == EEXIST) return Placed::NameTaken;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(IoError::last());
  if (::link(source.c_str(), target.c_str()) == 0) {
    ::unlink(source.c_str());
    return Placed::Yes;
  }
  if (errno == EEXIST) return Placed::NameTaken;
  return std::unexpected(IoError::last());
}

std::expected<void, IoError> copy_default(const std::filesystem::path& game_dir) {
  auto bytes = read_file(game_dir / OPTION_INI_DEFAULT_NAME);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::filesystem::path copy = game_dir / OPTION_INI_COPY_NAME;
  auto written = write_file(copy, *bytes);
  if (written) {
    auto placed = move_unless_taken(copy, game_dir / OPTION_INI_NAME);
    if (placed && *placed == Placed::Yes) return {};
    if (!placed) written = std::unexpected(std::move(placed.error()));
  }
  ::unlink(copy.c_str());
  return written;
}

}  // namespace

void provide_option_ini(const std::filesystem::path& game_dir) {
  if (has_metadata(game_dir / OPTION_INI_NAME)) return;
  if (!has_metadata(game_dir / OPTION_INI_DEFAULT_NAME)) return;
  if (auto copied = copy_default(game_dir); !copied) {
    log::warn(log::target::SYNC, fmt::format("could not create Option.ini: {}", copied.error().display()));
  }
}

}  // namespace dunmarra
