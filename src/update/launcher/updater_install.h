#pragma once
// Putting a verified launcher in place of the running one. The download waits in a private folder
// (0700, a fresh name per attempt, so no other user can swap the file between its check and its
// install); the install renames it over the running executable's path, which Linux allows while
// the old image runs, and the new launcher is then started in place of this process.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/io_error.h"

namespace dunmarra {

// Starts `program` in place of the current process. Returns only when that failed.
using ExecProgram = std::function<std::expected<void, IoError>(const std::filesystem::path& program)>;

// execv(program, {program}): the environment and every descriptor without close-on-exec carry over.
std::expected<void, IoError> exec_in_place(const std::filesystem::path& program);

// The file the running process was started from (/proc/self/exe); NotFound when that file has
// been removed or replaced since.
std::expected<std::filesystem::path, IoError> running_executable();

// A fresh folder "launcher-update.XXXXXX" only this user can enter, inside `parent` (created first).
std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent);

// Removes the folder made above with what is left in it; failures are ignored.
void remove_private_folder(const std::filesystem::path& folder);

// Whether this user may replace `target`: its folder must exist and be writable. Asked before a
// download, so a launcher installed where its user cannot write fails before fetching anything,
// with the same text install_over would give.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& target);

// Makes `staged` executable (0755) and renames it over `target`. When they are on different file
// systems, the file is first copied next to `target` and that copy renamed over it. The failure
// text names `target`, and says so when its folder is not writable by this user.
std::expected<void, std::string> install_over(const std::filesystem::path& staged, const std::filesystem::path& target);

}  // namespace dunmarra
