#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "platform/file_descriptor.h"

namespace dunmarra {
namespace {

constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The open file's size, once its kind is known to be readable here.
std::expected<std::uint64_t, IoError> readable_size(const FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(IoError::last());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoKind::InvalidInput, "not a regular file"));
  return static_cast<std::uint64_t>(info.st_size);
}

// A FIFO opened for reading without a writer, or a device, answers at once instead of holding the
// caller; a link at the name is refused when asked.
int regular_file_flags(LastLink links) {
  return O_NONBLOCK | O_NOCTTY | (links == LastLink::Refuse ? O_NOFOLLOW : 0);
}

// "the file is larger than 1 MiB" (or "… than 1500 bytes" for a limit that is no whole MiB).
IoError too_large(std::uint64_t limit) {
  constexpr std::uint64_t MEBIBYTE = 1024 * 1024;
  const std::string amount = limit % MEBIBYTE == 0 && limit > 0 ? fmt::format("{} MiB", limit / MEBIBYTE)
                                                                : fmt::format("{} bytes", limit);
  return IoError::custom(IoKind::FileTooLarge, fmt::format("the file is larger than {}", amount));
}

// Reads the whole open file, refusing it once more than `limit` bytes have come.
std::expected<std::string, IoError> read_whole(const std::filesystem::path& path, int open_flags,
                                               std::uint64_t limit) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags));
  if (file.get() < 0) return std::unexpected(IoError::last());
  auto size = readable_size(file);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > limit) return std::unexpected(too_large(limit));
  // Read straight into the result, sized from the file; it grows only if the file grew meanwhile,
  // and never past one byte over the limit, which is enough to tell that the file is too large.
  const std::uint64_t most = limit == UNLIMITED ? UNLIMITED : limit + 1;
  std::string bytes;
  std::size_t filled = 0;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*size > 0 ? *size + 1 : 65536, most)));
  while (true) {
    if (filled == bytes.size()) {
      if (filled >= most) return std::unexpected(too_large(limit));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{bytes.size()} * 2, most)));
    }
    ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > limit) return std::unexpected(too_large(limit));
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path, LastLink links) {
  return read_whole(path, regular_file_flags(links), UNLIMITED);
}

std::expected<std::string, IoError> read_file_at_most(const std::filesystem::path& path, std::uint64_t limit,
                                                      LastLink links) {
  return read_whole(path, regular_file_flags(links), limit);
}

std::expected<std::string, IoError> read_file_tail(const std::filesystem::path& path, std::size_t count,
                                                           LastLink links) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | regular_file_flags(links)));
  if (file.get() < 0) return std::unexpected(IoError::last());
  auto size = readable_size(file);
  if (!size) return std::unexpected(std::move(size.error()));
  const std::uint64_t start = *size > count ? *size - count : 0;
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::pread(file.get(), bytes.data() + filled, count - filled, static_cast<off_t>(start + filled));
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

std::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
  // Each missing folder is made one by one, private to the player; folders that exist keep their
  // modes. (std::filesystem::create_directories would make them 0777 less the umask.)
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), PRIVATE_FOLDER_MODE) == 0) continue;
    const int error = errno;
    struct stat info {};
    // An existing folder, or a link to one, is fine; anything else under that name is not.
    if (error == EEXIST && ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(IoError::from_errno(error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE));
  if (file.get() < 0) return std::unexpected(IoError::last());
  if (auto written = write_all(file.get(), bytes); !written) return written;
  return file.close();
}

std::filesystem::path tmp_sibling(const std::filesystem::path& target) {
  std::filesystem::path sibling = target;
  sibling += ".tmp";
  return sibling;
}

std::expected<void, IoError> atomic_replace(const std::filesystem::path& target, std::string_view bytes) {
  return atomic_replace_streamed(target, [bytes](const WritePiece& write) { return write(bytes); });
}

std::expected<void, IoError> atomic_replace_streamed(const std::filesystem::path& target, const ProduceContent& produce) {
  auto replaced = replace_file(target, produce);
  if (!replaced) return std::unexpected(std::move(replaced.error().error));
  return {};
}

int flush_to_disk(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target, const ProduceContent& produce,
                                                 const FlushDescriptor& flush) {
  const auto failed = [](IoError error, const std::filesystem::path& path) {
    return std::unexpected(ReplaceFailure{std::move(error), path});
  };
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (target.has_parent_path()) {
    if (auto created = create_folders(folder); !created) return failed(std::move(created.error()), folder);
  }
  const std::filesystem::path temporary = tmp_sibling(target);
  // A link planted at the .tmp name is refused rather than followed: the write would otherwise
  // land wherever it points.
  FileDescriptor file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE));
  if (file.get() < 0) return failed(IoError::last(), temporary);
  const WritePiece write = [fd = file.get()](std::string_view piece) { return write_all(fd, piece); };
  if (auto produced = produce(write); !produced) return failed(std::move(produced.error()), temporary);
  // The content reaches the disk before the name points at it: a power cut right after the rename
  // must not leave an empty file where the old one was.
  if (int error = flush(file.get()); error != 0) return failed(IoError::from_errno(error), temporary);
  if (auto closed = file.close(); !closed) return failed(std::move(closed.error()), temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(IoError::last(), target);
  // The rename itself lives in the folder.
  FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) (void)flush(parent.get());
  return {};
}

bool is_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_write_protected(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

}  // namespace dunmarra
