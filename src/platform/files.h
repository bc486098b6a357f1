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

// Creates (PRIVATE_FILE_MODE) or empties `path` and writes `bytes` to it. A symbolic link at `path`
// is refused (ELOOP), not followed.
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes);

// `target` with ".tmp" appended to its file name (launcher.json → launcher.json.tmp).
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

// Replaces `target` with `bytes`: creates the parent folder, writes `target`.tmp (created or
// truncated; a link there is refused with ELOOP), flushes it to the disk, renames it over `target`
// in one step and then flushes the folder, so that after a power cut the file holds the old or the
// new content, never an empty or half-written one. Readers see the old or the new content, never a
// mix. On failure `target` is unchanged; a left-over .tmp file is reused by the next write.
std::expected<void, IoError> atomic_replace(const std::filesystem::path& target, std::string_view bytes);

// atomic_replace for content produced in pieces: `produce` is given a function that writes the
// next piece and returns its failure, so a large text never has to be held whole in memory.
using WritePiece = std::function<std::expected<void, IoError>(std::string_view)>;
using ProduceContent = std::function<std::expected<void, IoError>(const WritePiece&)>;
std::expected<void, IoError> atomic_replace_streamed(const std::filesystem::path& target, const ProduceContent& produce);

// The failure of a replace, with the path of the step that failed: the parent folder (creating
// it), the .tmp file (writing or flushing it) or `target` (the rename).
struct ReplaceFailure {
  IoError error;
  std::filesystem::path path;
};

// Flushes an open file or folder to the disk: ::fsync, or a test's stand-in. Answers 0 or an errno.
using FlushDescriptor = std::function<int(int fd)>;
int flush_to_disk(int fd);

// The one replace every file the launcher writes for itself goes through (launcher.json,
// index.json, Server.ini, Option.ini); atomic_replace and atomic_replace_streamed are its short
// forms. A failure to flush the folder after the rename is not reported: the new content is in
// place by then, and the next write flushes the folder again.
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target, const ProduceContent& produce,
                                                 const FlushDescriptor& flush = flush_to_disk);

// True when `path` exists and is a regular file (following links).
bool is_file(const std::filesystem::path& path);

// True when `path` exists (following links) and its owner may not write it: what a file manager's
// "read-only" or `chmod -w` leaves. Read from the mode bits, not asked with access(2), so that it
// holds for root as for anyone else.
bool is_write_protected(const std::filesystem::path& path);

}  // namespace dunmarra
