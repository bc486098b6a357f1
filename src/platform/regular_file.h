#pragma once
// Reading files that someone else controls (the game's logs and markers) without letting them
// decide what the launcher does: the file is opened without waiting, so a FIFO or a device at the
// expected name cannot block the caller, and anything but a regular file is refused before a byte
// is read.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/io_error.h"

namespace dunmarra {

enum class LastLink {
  Follow,  // a symbolic link at the name is followed, as the system opens names
  Refuse,  // a symbolic link at the name fails with ELOOP: only a file of that very name is read
};

// The last `count` bytes of the file (all of it when it is shorter): the size is taken from the
// open file, the read starts at size - count and goes on until `count` bytes or the end of the
// file, whichever comes first; interrupted reads are repeated. A folder fails with EISDIR, any other
// kind of file that is not a regular file with a launcher-made InvalidInput error.
std::expected<std::string, IoError> read_regular_file_tail(const std::filesystem::path& path, std::size_t count,
                                                           LastLink links);

// The whole file, with the same rules.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, LastLink links);

}  // namespace dunmarra
