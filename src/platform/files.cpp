#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

namespace dunmarra {
namespace {

constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();

// A link at the name is refused when asked.
int link_flags(LastLink links) { return links == LastLink::Refuse ? O_NOFOLLOW : 0; }

// Reads the whole open file, refusing it once more than `limit` bytes have come.
std::expected<std::string, IoError> read_whole(const std::filesystem::path& path, int open_flags,
                                               std::uint64_t limit) {
  auto opened = open_regular_file(path, O_RDONLY | open_flags);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->size;
  if (size > limit) return std::unexpected(file_too_large(limit));
  // Read straight into the result, sized from the file; it grows only if the file grew meanwhile,
  // and never past one byte over the limit, which is enough to tell that the file is too large.
  const std::uint64_t most = limit == UNLIMITED ? UNLIMITED : limit + 1;
  std::string bytes;
  std::size_t filled = 0;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size > 0 ? size + 1 : 65536, most)));
  while (true) {
    if (filled == bytes.size()) {
      if (filled >= most) return std::unexpected(file_too_large(limit));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{bytes.size()} * 2, most)));
    }
    ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > limit) return std::unexpected(file_too_large(limit));
  bytes.resize(filled);
  return bytes;
}

// Answers 0 once nothing is at `path` any more, or the errno of why what is there stays. A folder
// is left alone (EISDIR): it may hold anything, and a write that finds one there fails.
int remove_what_is_at(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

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

// How the flushed temporary file is put at the target's name: answers what happened, or the
// failure (whose path is the target).
using PlaceFile = std::function<std::expected<Placed, IoError>(const std::filesystem::path& temporary)>;

// The common road of replace_file and create_file_once: the parent folder, a new temporary file
// with the content, flushed, then `place`; the folder is flushed after a placement. Whatever
// fails, the temporary file is gone afterwards (a partial file would keep a full disk full).
std::expected<Placed, ReplaceFailure> write_and_place(const std::filesystem::path& target,
                                                      const std::filesystem::path& temporary,
                                                      const ProduceContent& produce, const DiskSteps& steps,
                                                      const PlaceFile& place) {
  const auto failed = [](IoError error, const std::filesystem::path& path) {
    return std::unexpected(ReplaceFailure{std::move(error), path});
  };
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (target.has_parent_path()) {
    if (auto created = create_folders(folder); !created) return failed(std::move(created.error()), folder);
  }
  auto created = create_fresh_file(temporary);
  if (!created) return failed(std::move(created.error()), temporary);
  FileDescriptor file = std::move(*created);
  const auto failed_and_removed = [&](IoError error, const std::filesystem::path& path) {
    ::unlink(temporary.c_str());
    return failed(std::move(error), path);
  };
  const WritePiece write = [&steps, fd = file.get()](std::string_view piece) { return steps.write(fd, piece); };
  if (auto produced = produce(write); !produced) return failed_and_removed(std::move(produced.error()), temporary);
  // The content reaches the disk before the name points at it: a power cut right after the rename
  // must not leave an empty file where the old one was.
  if (int error = steps.flush(file.get()); error != 0) return failed_and_removed(IoError::from_errno(error), temporary);
  if (auto closed = file.close(); !closed) return failed_and_removed(std::move(closed.error()), temporary);
  auto placed = place(temporary);
  if (!placed) return failed_and_removed(std::move(placed.error()), target);
  if (*placed == Placed::NameTaken) {
    ::unlink(temporary.c_str());
    return Placed::NameTaken;
  }
  // The rename itself lives in the folder.
  FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) (void)steps.flush(parent.get());
  return Placed::Yes;
}

}  // namespace

IoError file_too_large(std::uint64_t limit) {
  constexpr std::uint64_t MEBIBYTE = 1024 * 1024;
  const std::string amount = limit % MEBIBYTE == 0 && limit > 0 ? fmt::format("{} MiB", limit / MEBIBYTE)
                                                                : fmt::format("{} bytes", limit);
  return IoError::custom(IoKind::FileTooLarge, fmt::format("the file is larger than {}", amount));
}

std::expected<OpenFile, IoError> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  const auto not_regular = [] { return std::unexpected(IoError::custom(IoKind::InvalidInput, "not a regular file")); };
  // A FIFO opened for reading without a writer, or a device, answers at once instead of holding
  // the caller; a FIFO without a reader (or a device without its driver) answers ENXIO to a
  // non-blocking open for writing.
  FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  if (file.get() < 0) return errno == ENXIO ? not_regular() : std::unexpected(IoError::last());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(IoError::last());
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return not_regular();
  return OpenFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path, LastLink links) {
  return read_whole(path, link_flags(links), UNLIMITED);
}

std::expected<std::string, IoError> read_file_at_most(const std::filesystem::path& path, std::uint64_t limit,
                                                      LastLink links) {
  return read_whole(path, link_flags(links), limit);
}

std::expected<std::string, IoError> read_file_tail(const std::filesystem::path& path, std::size_t count,
                                                   LastLink links) {
  auto opened = open_regular_file(path, O_RDONLY | link_flags(links));
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd.get();
  const std::uint64_t start = opened->size > count ? opened->size - count : 0;
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(start + filled));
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

std::expected<FileDescriptor, IoError> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
  if (const int error = remove_what_is_at(path); error != 0) return std::unexpected(IoError::from_errno(error));
  // O_EXCL only ever creates: nothing that appears at the name after the removal is opened, so the
  // open cannot wait on a FIFO, and O_NONBLOCK is not needed for that.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (file.get() < 0) return std::unexpected(IoError::last());
  return file;
}

std::expected<OpenFile, IoError> open_own_file_for_appending(const std::filesystem::path& path, NotAFile not_a_file,
                                                             mode_t mode) {
  auto opened = open_regular_file(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (opened) {
    struct stat info {};
    if (::fstat(opened->fd.get(), &info) != 0) return std::unexpected(IoError::last());
    // A second name means the bytes would also land in (and a truncation empty) a file elsewhere;
    // another owner's file keeps that owner's say over it. Neither is the launcher's to append to.
    if (info.st_nlink == 1 && info.st_uid == ::geteuid()) return opened;
  } else {
    const IoError& error = opened.error();
    const bool missing = error.os_code() == ENOENT;
    // A link refused by O_NOFOLLOW, or a FIFO, a device or a socket (open_regular_file's
    // InvalidInput, made by the launcher itself: no errno).
    const bool not_regular = error.os_code() == ELOOP || error.os_code() == 0;
    if (!missing && !(not_regular && not_a_file == NotAFile::Replace)) return std::unexpected(opened.error());
  }
  auto created = create_fresh_file(path, mode);
  if (!created) return std::unexpected(std::move(created.error()));
  // Appending, like an existing file: a later truncation to zero then goes on writing at the start.
  if (::fcntl(created->get(), F_SETFL, O_APPEND) != 0) return std::unexpected(IoError::last());
  return OpenFile{std::move(*created), 0};
}

std::expected<void, IoError> write_to_descriptor(int fd, std::string_view bytes) {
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

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto created = create_fresh_file(path);
  if (!created) return std::unexpected(std::move(created.error()));
  if (auto written = write_to_descriptor(created->get(), bytes); !written) {
    ::unlink(path.c_str());
    return written;
  }
  return created->close();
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
                                                 const DiskSteps& steps) {
  const auto rename_over = [&target](const std::filesystem::path& temporary) -> std::expected<Placed, IoError> {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(IoError::last());
    return Placed::Yes;
  };
  auto placed = write_and_place(target, tmp_sibling(target), produce, steps, rename_over);
  if (!placed) return std::unexpected(std::move(placed.error()));
  return {};
}

std::expected<Placed, ReplaceFailure> create_file_once(const std::filesystem::path& target,
                                                       const std::filesystem::path& temporary,
                                                       const ProduceContent& produce, const DiskSteps& steps) {
  return write_and_place(target, temporary, produce, steps,
                         [&target](const std::filesystem::path& from) { return move_unless_taken(from, target); });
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
