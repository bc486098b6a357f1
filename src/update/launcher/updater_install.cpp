/*
 * Puts a verified download in place of the launcher and starts it. check_replaceable tests write
 * access to the target's folder early. install_over marks the staged file executable and renames
 * it over the target; when the two lie on different file systems, it copies beside the target and
 * renames that instead, then syncs the folder. make_private_folder and remove_private_folder
 * bracket the staging area, running_executable finds the default target, and exec_in_place
 * replaces the process image.
 */
#include "update/launcher/updater_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "support/text.h"

namespace dunmarra {
namespace {

constexpr mode_t EXECUTABLE_MODE = 0755;

std::string replace_failure(const std::filesystem::path& target, const IoError& error) {
  // Permission errors and a read-only file system name the folder, because replacing by rename
  // needs write access to the folder, not the file.
  if (error.is_permission_denied() || error.os_code() == EROFS) {
    return fmt::format("could not replace {}: its folder {} is not writable by this user ({})", path_display(target),
                       path_display(target.parent_path()), error.display());
  }
  return fmt::format("could not replace {}: {}", path_display(target), error.display());
}


std::expected<void, IoError> copy_all(int from, int to) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    // An interrupted read is retried; a read of 0 means the end of the source.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(IoError::last());
    if (got == 0) return {};
    // Finishes any partial write before the next read, retrying interrupted writes.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return std::unexpected(IoError::last());
      done += written;
    }
  }
}

// Across file systems a rename cannot move the file: a copy beside `target` is renamed instead, so
// `target` still changes in one step.
std::expected<void, IoError> copy_then_rename(const std::filesystem::path& staged, const std::filesystem::path& target) {
  FileDescriptor source(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (source.get() < 0) return std::unexpected(IoError::last());
  // A hidden name in the target's own folder keeps the final rename on one file system. mkostemp
  // replaces the six X's in place with a unique suffix and creates the file.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  FileDescriptor copy(::mkostemp(pattern.data(), O_CLOEXEC));
  if (copy.get() < 0) return std::unexpected(IoError::last());
  auto result = copy_all(source.get(), copy.get());
  // The mode is set and the data synced before the rename, so target never names a partly written
  // or non-executable file.
  if (result && (::fchmod(copy.get(), EXECUTABLE_MODE) != 0 || ::fsync(copy.get()) != 0)) result = std::unexpected(IoError::last());
  if (result && ::rename(pattern.c_str(), target.c_str()) != 0) result = std::unexpected(IoError::last());
  // On any failure the temporary copy is removed. Both descriptors close through their
  // FileDescriptor owners.
  if (!result) ::unlink(pattern.c_str());
  return result;
}

void sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Errors are ignored: the rename has already happened, and this only asks for it to be durable.
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::expected<void, IoError> exec_in_place(const std::filesystem::path& program) {
  const std::string path = program.string();
  // The new launcher gets only its own path as argv[0]; execv keeps the current environment.
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  // execv returns only on failure, so reaching here always means an error.
  return std::unexpected(IoError::last());
}

std::expected<std::filesystem::path, IoError> running_executable() {
  std::error_code error;
  // On Linux, /proc/self/exe is a link to the running program's file.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  // The system marks a file that was removed or replaced since the process started; installing
  // under that made-up name would help no one.
  if (path.string().ends_with(" (deleted)")) {
    return std::unexpected(IoError::custom(IoKind::NotFound, "the launcher's file was removed or replaced since it started"));
  }
  return path;
}

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent) {
  if (auto created = create_folders(parent); !created) {
    return std::unexpected(fmt::format("could not create {}: {}", path_display(parent), created.error().display()));
  }
  std::string pattern = (parent / "launcher-update.XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 and a unique name, so only this user can place or
  // change files inside it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(
        fmt::format("could not create a private folder in {}: {}", path_display(parent), IoError::last().display()));
  }
  return std::filesystem::path(pattern);
}

void remove_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Errors are ignored, since the caller cannot act on them.
  std::filesystem::remove_all(folder, ignored);
}

std::expected<void, std::string> check_replaceable(const std::filesystem::path& target) {
  // A bare file name has an empty parent, which is tested as the current folder.
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // AT_EACCESS tests with the effective ids, the ones the rename will run under.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(replace_failure(target, IoError::last()));
  return {};
}

std::expected<void, std::string> install_over(const std::filesystem::path& staged, const std::filesystem::path& target) {
  // Made executable before the rename, so the target is runnable the moment it appears.
  if (::chmod(staged.c_str(), EXECUTABLE_MODE) != 0) {
    return std::unexpected(fmt::format("could not make {} executable: {}", path_display(staged), IoError::last().display()));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const IoError error = IoError::last();
    // Only EXDEV, a rename across file systems, falls back to copying; any other error fails.
    if (error.os_code() != EXDEV) return std::unexpected(replace_failure(target, error));
    if (auto copied = copy_then_rename(staged, target); !copied) return std::unexpected(replace_failure(target, copied.error()));
  }
  // For a bare target name the parent is empty, the open fails, and the sync is skipped without
  // error.
  sync_folder(target.parent_path());
  return {};
}

}  // namespace dunmarra
