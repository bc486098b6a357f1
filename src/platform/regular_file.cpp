#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/file_descriptor.h"

namespace dunmarra {
namespace {

// Opens without blocking: a FIFO opened for reading without a writer, or a device, answers at once
// instead of holding the caller.
std::expected<int, IoError> open_without_waiting(const std::filesystem::path& path, LastLink links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == LastLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(IoError::last());
  return fd;
}

// The size of the open file when it is a regular file; the kind is checked on the descriptor, so
// what is read is what was checked.
std::expected<std::uint64_t, IoError> regular_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoKind::InvalidInput, "not a regular file"));
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads from `offset` until `count` bytes or the end of the file.
std::expected<std::string, IoError> read_from(int fd, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<std::string, IoError> read_regular_file_tail(const std::filesystem::path& path, std::size_t count,
                                                           LastLink links) {
  auto fd = open_without_waiting(path, links);
  if (!fd) return std::unexpected(std::move(fd.error()));
  FileDescriptor file(*fd);
  auto size = regular_file_size(file.get());
  if (!size) return std::unexpected(std::move(size.error()));
  const std::uint64_t start = *size > count ? *size - count : 0;
  return read_from(file.get(), start, count);
}

std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, LastLink links) {
  auto fd = open_without_waiting(path, links);
  if (!fd) return std::unexpected(std::move(fd.error()));
  FileDescriptor file(*fd);
  auto size = regular_file_size(file.get());
  if (!size) return std::unexpected(std::move(size.error()));
  // Read to the end even if the file grew after it was measured.
  std::string bytes;
  std::uint64_t offset = 0;
  std::size_t chunk = *size > 0 && *size < (std::uint64_t{1} << 20) ? static_cast<std::size_t>(*size) + 1 : 65536;
  while (true) {
    auto read = read_from(file.get(), offset, chunk);
    if (!read) return std::unexpected(std::move(read.error()));
    bytes += *read;
    offset += read->size();
    if (read->size() < chunk) return bytes;
    chunk = 65536;
  }
}

}  // namespace dunmarra
