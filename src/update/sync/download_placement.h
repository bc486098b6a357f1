#pragma once
// The second half of an object download: the verified .part file becomes every game file that
// shares its content.

#include <expected>
#include <filesystem>
#include <stop_token>

#include <sys/stat.h>

#include "platform/io_error.h"
#include "update/sync/download_object.h"

namespace dunmarra {

// Adds execute permission wherever read permission is given (owner, group, others).
mode_t executable_mode(mode_t mode);

// The system call that changes a file's mode (chmod's signature); a seam for tests.
using ChangeMode = int (*)(const char* path, mode_t mode);

// Makes the regular file at `path` runnable (executable_mode). A failure only writes the WARN line
// "could not make {path} executable: {error}" (target sync): the file's content is right, and
// starting the game will say the rest. Used wherever the run places or finds an exec file.
void make_runnable(const std::filesystem::path& path, ChangeMode change_mode = ::chmod);

// In the order of object.files, i from 0: every file but the last receives a copy
// "{sha256}.{i}.copy" of the .part file, the last the .part file itself; each is moved over its
// target below `game_dir` (parent folders created first), made runnable when the manifest says
// exec (make_runnable), recorded in `entries` (skipped when its lock is broken) and counted in filesDone.
// Failure: Io with the parent folder, the copy path or the target; Abandoned when `stop` was
// requested before a step.
std::expected<void, DownloadFailure> place_object(const std::filesystem::path& temp_dir,
                                                  const std::filesystem::path& game_dir, const PendingObject& object,
                                                  ProgressState& progress, DownloadedEntries& entries,
                                                  std::stop_token stop);

}  // namespace dunmarra
