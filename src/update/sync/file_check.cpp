#include "update/sync/file_check.h"

#include <sys/statvfs.h>

#include "update/digest/file_check_hash.h"

namespace dunmarra {

std::uint64_t mtime_ns(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return 0;
  // Kept to 64 bits as the index stores it: the product wraps only past the year 2554.
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
}

std::expected<LocalFileState, Error> check_local_file(const std::filesystem::path& path, const ManifestFile& file,
                                                      const std::optional<Entry>& cached, bool repair) {
  // One stat, following links: the file a link names is what the game will open.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    IoError err = IoError::last();
    if (err.is_permission_denied()) return std::unexpected(io_error_with_context(std::move(err), path));
    return LocalFileState{};
  }
  if (!S_ISREG(status.st_mode)) return LocalFileState{};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size != file.size) return LocalFileState{};

  // Read before hashing: a write during the hash then shows as a changed time next run.
  const std::uint64_t mtime = mtime_ns(status);
  if (!repair && cached && cached->sha256 == file.sha256 && cached->size == size && mtime != 0 &&
      cached->mtime == mtime) {
    return Entry{cached->sha256, size, mtime};
  }

  auto hash = sha256_file(path);
  if (!hash) return std::unexpected(io_error_with_context(std::move(hash.error()), path));
  std::string digest = hash->finish_hex();
  if (digest != file.sha256) return LocalFileState{};
  return Entry{std::move(digest), size, mtime};
}

std::expected<std::uint64_t, IoError> free_disk_space(const std::filesystem::path& path) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) return std::unexpected(IoError::last());
  return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

}  // namespace dunmarra
