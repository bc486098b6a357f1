#include "update/sync/finish_option_ini.h"

#include <sys/stat.h>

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

// The copy is made like every file the launcher writes (a new file at the temporary name, flushed,
// removed on failure), but placed only where no Option.ini has appeared meanwhile.
std::expected<void, IoError> copy_default(const std::filesystem::path& game_dir) {
  auto bytes = read_file(game_dir / OPTION_INI_DEFAULT_NAME);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto placed = create_file_once(game_dir / OPTION_INI_NAME, game_dir / OPTION_INI_COPY_NAME,
                                 [&bytes](const WritePiece& write) { return write(*bytes); });
  if (!placed) return std::unexpected(std::move(placed.error().error));
  return {};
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
