#pragma once
// File operations the launcher needs, behind small functions that report the system's error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/file_descriptor.h"
#include "platform/io_error.h"

namespace dunmarra {

// What the launcher creates is the player's alone: new folders 0700, new files 0600.
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// What a read of a file someone else controls (the game's folder) does with a symbolic link at the
// file's own name.
enum class LastLink {
  Follow,  // followed, as the system opens names
  Refuse,  // fails with ELOOP: only a file of that very name is read
};

// The whole file as bytes, refused when it is larger than `limit` bytes: FileTooLarge "the file is
// larger than {limit}" (the limit in MiB when it is a whole number of them). The size is judged on
// the open file and again while reading, so a file that grows meanwhile is refused too; at most
// `limit` + 1 bytes are ever read. Otherwise as read_file.
std::expected<std::string, IoError> read_file_at_most(const std::filesystem::path& path, std::uint64_t limit,
                                                      LastLink links = LastLink::Follow);

// The whole file as bytes. Only a regular file is read: it is opened non-blocking, so a FIFO or a
// device in its place fails at once as InvalidInput "not a regular file" (a folder EISDIR) instead
// of stalling the caller; the kind is checked on the open file, so what is read is what was checked.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path, LastLink links = LastLink::Follow);

// The last `count` bytes of a regular file (all of it when it is shorter), with the rules of
// read_file: the size is taken from the open file, the read starts at size - count and goes on
// until `count` bytes or the end of the file, whichever comes first; interrupted reads are repeated.
std::expected<std::string, IoError> read_file_tail(const std::filesystem::path& path, std::size_t count,
                                                   LastLink links);

// Creates `folder` and every missing parent (PRIVATE_FOLDER_MODE); an existing folder, or a link
// to one, is fine and keeps its mode. Something else under a folder's name fails (ENOTDIR).
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

// Makes `path` a new file (PRIVATE_FILE_MODE) holding `bytes`, in place: whatever was at the name
// is removed first (a link, a FIFO, a file of another owner, mode or with other names) and the
// file is created anew, so nothing found there is opened or written through (see create_fresh_file).
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes what is at `path` (a file, a link itself, a FIFO) and creates a new regular file there,
// `mode` (less the umask), open for writing. The create refuses any name that exists (O_EXCL, which never
// follows a link), so when something is put back at the name in between, the call fails with
// EEXIST rather than opening it: the open never waits on a FIFO and never writes through a link of
// either kind. A folder at the name is not removed: the call fails with EISDIR.
std::expected<FileDescriptor, IoError> create_fresh_file(const std::filesystem::path& path,
                                                         mode_t mode = PRIVATE_FILE_MODE);

// Opens `path` with `flags` (O_CLOEXEC, O_NONBLOCK and O_NOCTTY added) for a file that must be a
// regular one, and checks that on the open file, so what is used is what was checked: a folder
// fails with EISDIR, anything else with InvalidInput "not a regular file" (also a FIFO that a
// non-blocking open for writing finds without a reader, ENXIO). A FIFO or a device in the file's
// place fails at once instead of holding the caller. O_NONBLOCK stays set on the descriptor; it
// changes nothing for a regular file. `mode` is the mode of a file that O_CREAT makes.
struct OpenFile {
  FileDescriptor fd;
  std::uint64_t size = 0;
};
std::expected<OpenFile, IoError> open_regular_file(const std::filesystem::path& path, int flags,
                                                   mode_t mode = PRIVATE_FILE_MODE);

// What open_own_file_for_appending does when the name holds something other than a regular file
// (a symbolic link, a FIFO, a device): removes it and creates the file anew, or fails as
// open_regular_file does (ELOOP for a link, InvalidInput "not a regular file" otherwise).
enum class NotAFile { Replace, Refuse };

// Opens `path` for appending (O_APPEND) when it is a regular file of the launcher's own: its owner
// is this process's user and it has no other name. Such a file keeps its content and mode; `size`
// is what it holds. Anything else is never written through: nothing at the name, a file of another
// owner or a hard link to another file is replaced by a new empty file (create_fresh_file with
// `mode`), and so is a link, a FIFO or a device when `not_a_file` says Replace. No open
// waits on a FIFO. A folder at the name fails with EISDIR.
std::expected<OpenFile, IoError> open_own_file_for_appending(const std::filesystem::path& path,
                                                             NotAFile not_a_file = NotAFile::Replace,
                                                             mode_t mode = PRIVATE_FILE_MODE);

// FileTooLarge "the file is larger than {limit}" (the limit in MiB when it is a whole number of
// them): what read_file_at_most answers, for a writer that must not make a file its reader refuses.
IoError file_too_large(std::uint64_t limit);

// `target` with ".tmp" appended to its file name (launcher.json → launcher.json.tmp).
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

// Replaces `target` with `bytes`: creates the parent folder, writes `target`.tmp as a new file
// (create_fresh_file: whatever was at that name is removed, never written through), flushes it to
// the disk, renames it over `target` in one step and then flushes the folder, so that after a power
// cut the file holds the old or the new content, never an empty or half-written one. Readers see
// the old or the new content, never a mix. On any failure `target` is unchanged and the .tmp file
// is removed (a disk that ran full is not kept full by it).
std::expected<void, IoError> atomic_replace(const std::filesystem::path& target, std::string_view bytes);

// atomic_replace for content produced in pieces: `produce` is given a function that writes the
// next piece and returns its failure, so a large text never has to be held whole in memory.
using WritePiece = std::function<std::expected<void, IoError>(std::string_view)>;
using ProduceContent = std::function<std::expected<void, IoError>(const WritePiece&)>;
std::expected<void, IoError> atomic_replace_streamed(const std::filesystem::path& target, const ProduceContent& produce);

// The failure of a replace, with the path of the step that failed: the parent folder (creating
// it), the temporary file (making, writing or flushing it) or `target` (the rename).
struct ReplaceFailure {
  IoError error;
  std::filesystem::path path;
};

// Flushes an open file or folder to the disk: ::fsync, or a test's stand-in. Answers 0 or an errno.
using FlushDescriptor = std::function<int(int fd)>;
int flush_to_disk(int fd);

// Writes all of `bytes` to an open file, repeating short and interrupted writes.
std::expected<void, IoError> write_to_descriptor(int fd, std::string_view bytes);
using WriteDescriptor = std::function<std::expected<void, IoError>(int fd, std::string_view bytes)>;

// The steps of a replace that reach the disk, so that a test can make them fail (a full disk, a
// failed flush) without needing a full disk or a user that permissions stop.
struct DiskSteps {
  WriteDescriptor write = write_to_descriptor;
  FlushDescriptor flush = flush_to_disk;
};

// The one replace every file the launcher writes for itself goes through (launcher.json,
// index.json, Server.ini, Option.ini); atomic_replace and atomic_replace_streamed are its short
// forms. A failure to flush the folder after the rename is not reported: the new content is in
// place by then, and the next write flushes the folder again.
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target, const ProduceContent& produce,
                                                 const DiskSteps& steps = {});

// What create_file_once did: put the new file in place, or found the name taken.
enum class Placed { Yes, NameTaken };

// replace_file for a file that is only ever created, never replaced: the content is written to
// `temporary` the same way and then moved to `target` only if nothing has that name at that very
// moment (a rename that refuses to replace; a hard link where the file system has none). When the
// name is taken the temporary file is removed and the answer is NameTaken, not a failure.
std::expected<Placed, ReplaceFailure> create_file_once(const std::filesystem::path& target,
                                                       const std::filesystem::path& temporary,
                                                       const ProduceContent& produce, const DiskSteps& steps = {});

// True when `path` exists and is a regular file (following links).
bool is_file(const std::filesystem::path& path);

// True when `path` exists (following links) and its owner may not write it: what a file manager's
// "read-only" or `chmod -w` leaves. Read from the mode bits, not asked with access(2), so that it
// holds for root as for anyone else.
bool is_write_protected(const std::filesystem::path& path);

}  // namespace dunmarra
