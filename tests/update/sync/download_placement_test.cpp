// Making an exec file runnable, which both the placement of a download and the finishing step do.

#include "update/sync/download_placement.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

int refuse_mode_change(const char*, mode_t) {
  errno = EROFS;
  return -1;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A mode that cannot be changed costs a WARN line, never the download or the run: the file's
// content is right, and starting the game says the rest.
TEST(MakeRunnable, AModeThatCannotBeChangedIsAWarningOnly) {
  test::TempFolder temp;
  const std::filesystem::path exe = temp.path() / "game.exe";
  test::write_text(exe, "MZ");
  ::chmod(exe.c_str(), 0640);
  test::LogCapture log;

  make_runnable(exe, refuse_mode_change);

  EXPECT_EQ(mode_of(exe), 0640u);
  EXPECT_EQ(log.entries(), (std::vector<test::LogEntry>{
                               {"WARN", std::string(log::target::SYNC),
                                "could not make " + exe.string() + " executable: Read-only file system (os error 30)"}}));

  log.clear();
  make_runnable(exe);
  EXPECT_EQ(mode_of(exe), 0750u);
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace dunmarra
