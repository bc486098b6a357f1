/*
 * Builds the planted objects as named closures that create a symbolic link, a hard link, a FIFO or
 * a world-writable file at a given path. FifoReader holds the reading end of such a FIFO open.
 */
#include "support/planted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace dunmarra::test {

namespace fs = std::filesystem;

Planted symbolic_link_to_victim() {
  return {"a symbolic link to another file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }};
}

Planted hard_link_to_victim() {
  return {"a hard link to another file", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }};
}

Planted fifo_nobody_reads() {
  // ASSERT_EQ returns from the lambda alone, so a failed plant leaves the rest of the test
  // running.
  return {"a FIFO nobody reads", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }};
}

Planted file_open_to_everyone(std::string text) {
  return {"a file open to everyone", [text = std::move(text)](const fs::path& at, const fs::path&) {
            write_text(at, text);
            ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
            // Only root may change a file's owner, so other runs keep the test user as owner.
            if (::geteuid() == 0) { ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0); }
          }};
}

// O_NONBLOCK lets the open return at once even with no writer. When it fails fd_ is -1 and nothing
// is closed.
FifoReader::FifoReader(const fs::path& fifo) : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

FifoReader::~FifoReader() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dunmarra::test
