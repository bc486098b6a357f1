// The file helpers' promises that protect the player's data: links are never written through, and
// what the launcher creates is private to the player.

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A link planted where the write goes (the file itself, or the .tmp sibling of an atomic write)
// is refused: neither the file it points to nor the target changes.
TEST(Files, AWriteNeverFollowsALinkAtTheNameItOpens) {
  struct Case {
    std::string name;
    std::string link_name;  // relative to the folder; it points at "victim"
    std::function<std::expected<void, IoError>(const fs::path& target)> write;
  };
  const Case cases[] = {
      {"write_file", "target", [](const fs::path& target) { return write_file(target, "new"); }},
      {"atomic_replace", "target.tmp", [](const fs::path& target) { return atomic_replace(target, "new"); }},
      {"atomic_replace_streamed", "target.tmp",
       [](const fs::path& target) {
         return atomic_replace_streamed(target, [](const WritePiece& write) { return write("new"); });
       }},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    write_text(temp.path() / "victim", "the player's");
    if (c.link_name != "target") write_text(temp.path() / "target", "old");
    fs::create_symlink(temp.path() / "victim", temp.path() / c.link_name);

    const auto written = c.write(temp.path() / "target");

    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().os_code(), ELOOP) << c.name;
    EXPECT_EQ(read_text(temp.path() / "victim"), "the player's") << c.name;
    if (c.link_name != "target") {
      EXPECT_EQ(read_text(temp.path() / "target"), "old") << c.name;
    }
  }
}

// A FIFO planted under a file's name (launcher.json, say) must not hold the reader until someone
// writes to it: the start-up would hang with a blank window.
TEST(Files, ReadingSomethingOtherThanAFileFailsAtOnce) {
  TempFolder temp;
  const fs::path fifo = temp.path() / "launcher.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_file(fifo); });
  if (read.wait_for(20s) != std::future_status::ready) {
    // A writer that leaves at once ends the blocked read, so the test fails instead of hanging.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "the read waits on the FIFO";
  }
  const auto result = read.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "not a regular file");
  EXPECT_EQ(read_file(temp.path()).error().os_code(), EISDIR);
}

TEST(Files, WhatIsCreatedIsPrivateAndWhatExistsKeepsItsMode) {
  TempFolder temp;
  fs::create_directory(temp.path() / "shared");
  ::chmod((temp.path() / "shared").c_str(), 0755);
  const fs::path deep = temp.path() / "shared" / "made" / "deeper";

  ASSERT_TRUE(create_folders(deep));
  ASSERT_TRUE(create_folders(deep));  // already there: fine
  ASSERT_TRUE(write_file(deep / "plain", "x"));
  ASSERT_TRUE(atomic_replace(deep / "replaced", "x"));

  EXPECT_EQ(mode_of(temp.path() / "shared"), 0755u);
  EXPECT_EQ(mode_of(temp.path() / "shared" / "made"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(deep / "plain"), 0600u);
  EXPECT_EQ(mode_of(deep / "replaced"), 0600u);

  // A file where a folder must go.
  const auto blocked = create_folders(deep / "plain" / "inner");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().os_code(), ENOTDIR);
}

TEST(Files, ReadFileAtMostRefusesWhatIsOverItsLimit) {
  TempFolder temp;
  const fs::path file = temp.path() / "Option.ini";
  constexpr std::uint64_t MEBIBYTE = 1024 * 1024;
  struct Case {
    std::uint64_t size;
    std::uint64_t limit;
    std::string refusal;  // "" when the file is read
  };
  const Case cases[] = {
      {MEBIBYTE, MEBIBYTE, ""},
      {MEBIBYTE + 1, MEBIBYTE, "the file is larger than 1 MiB"},
      {16 * MEBIBYTE, MEBIBYTE, "the file is larger than 1 MiB"},  // sparse: refused without reading it
      {1501, 1500, "the file is larger than 1500 bytes"},
  };
  for (const Case& c : cases) {
    write_text(file, "");
    fs::resize_file(file, c.size);

    const auto read = read_file_at_most(file, c.limit);

    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << c.size;
      EXPECT_EQ(read->size(), c.size);
    } else {
      ASSERT_FALSE(read) << c.size;
      EXPECT_EQ(read.error().kind(), IoKind::FileTooLarge);
      EXPECT_EQ(read.error().display(), c.refusal);
    }
  }
  // A file that holds more than its size says (as the kernel's own files do) is judged by what comes.
  const auto proc = read_file_at_most("/proc/self/status", 64);
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().kind(), IoKind::FileTooLarge);
}

// The new content is on the disk before its name points at it, and the rename is flushed with its
// folder after it; a file that cannot be flushed leaves the target as it was.
TEST(Files, AReplaceFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempFolder temp;
  const fs::path target = temp.path() / "launcher.json";
  const auto produce = [](const WritePiece& write) { return write("new"); };
  std::vector<std::string> flushed;  // what was flushed, with the target's content at that moment
  const FlushDescriptor record = [&](int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    flushed.push_back(std::string(S_ISDIR(info.st_mode) ? "folder" : "file") + " " + read_text(target));
    return 0;
  };
  write_text(target, "old");

  ASSERT_TRUE(replace_file(target, produce, record));

  EXPECT_EQ(flushed, (std::vector<std::string>{"file old", "folder new"}));
  EXPECT_EQ(read_text(target), "new");

  write_text(target, "old");
  const auto failed = replace_file(target, produce, [](int) { return EIO; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.os_code(), EIO);
  EXPECT_EQ(failed.error().path, tmp_sibling(target));
  EXPECT_EQ(read_text(target), "old");
}

}  // namespace
}  // namespace dunmarra
