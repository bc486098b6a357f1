#pragma once
// Whether a game file already holds the manifest's content, and how much room the volume has.
//
// Outside repair mode the installation index makes the check cheap: a file whose sha256 and size
// match its index entry and whose modification time has not changed is accepted without reading a
// byte of it. Both functions block; the sync run calls them from its worker threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "core/error.h"
#include "platform/io_error.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"

namespace dunmarra {

// A file's last-write time as index entries keep it: nanoseconds since 1970-01-01 UTC, wrapping
// at 64 bits, and 0 for a time before 1970 (which never allows the fast path).
std::uint64_t mtime_ns(const struct stat& status);

// Current: the entry to record for the file. Needs download: nullopt.
using LocalFileState = std::optional<Entry>;

// Checks the file at `path` (the game folder joined with file.path) against `file`:
// - one stat following links; refused with permission denied → Io {err, path}; any other failure
//   (missing, a dangling link, …) → needs download;
// - not a regular file (a folder, a device, …) or a size other than file.size → needs download,
//   without reading;
// - fast path (not `repair`, `cached` present with file's sha256 and the size just read, and an
//   mtime that is not 0 and equals cached.mtime) → current with a copy of cached.sha256;
// - otherwise the content is hashed: its digest equal to file.sha256 → current with the digest,
//   else needs download; opening or reading fails → Io {err, path}.
// The mtime of a current entry is the one read before any hashing, so a write racing the hash
// makes the next run look again.
std::expected<LocalFileState, Error> check_local_file(const std::filesystem::path& path, const ManifestFile& file,
                                                      const std::optional<Entry>& cached, bool repair);

// The bytes an unprivileged writer may still use on the volume that holds `path`
// (statvfs: f_bavail × f_frsize), or the system's error.
std::expected<std::uint64_t, IoError> free_disk_space(const std::filesystem::path& path);

}  // namespace dunmarra
