#pragma once
#include <filesystem>

namespace dunmarra {

// Whether a running program holds the executable at `path`: the system refuses to open a file for
// writing while it runs as a process image (ETXTBSY), and a compatibility runner that loads a
// Windows executable maps it, which /proc/<pid>/maps shows by device and inode. Opens nothing for
// creation or truncation and writes nothing; every other outcome is false. Blocks on the file system.
bool executable_in_use(const std::filesystem::path& path);

}  // namespace dunmarra
