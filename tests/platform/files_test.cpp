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
#include "support/planted.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

mode_t mode_of(const struct stat& info) { return info.st_mode & 07777; }

// The writers of files, each with the name where something planted would be opened as found.
struct Writer {
  std::string name;
  std::string planted_at;  // relative to the folder; the writer's target is "target"
  std::function<std::expected<void, IoError>(const fs::path& target)> write;
};

std::vector<Writer> every_writer() {
  return {
      {"write_file", "target", [](const fs::path& target) { return write_file(target, "new"); }},
      {"atomic_replace", "target.tmp", [](const fs::path& target) { return atomic_replace(target, "new"); }},
      {"atomic_replace_streamed", "target.tmp",
       [](const fs::path& target) {
         return atomic_replace_streamed(target, [](const WritePiece& write) { return write("new"); });
       }},
      {"create_file_once", "target.copy",
       [](const fs::path& target) -> std::expected<void, IoError> {
         auto placed = create_file_once(target, fs::path(target) += ".copy",
                                        [](const WritePiece& write) { return write("new"); });
         if (!placed) return std::unexpected(placed.error().error);
         if (*placed != Placed::Yes) return std::unexpected(IoError::from_errno(EEXIST));
         return {};
       }},
  };
}

// Whatever is planted where a write creates its file (the file itself, or the temporary file of a
// replace) is removed, never opened: a link of either kind is not written through, a FIFO does not
// hold the writer, and the new file is the launcher's own (mode, owner, one name), not the planted
// one. A folder there is left alone and the write fails.
TEST(Files, AWriteCreatesItsFileAnewWhateverIsPlantedAtItsName) {
  const std::vector<test::Planted> planted{test::symbolic_link_to_victim(), test::hard_link_to_victim(),
                                          test::fifo_nobody_reads(), test::file_open_to_everyone("someone's")};
  for (const Writer& writer : every_writer()) {
    for (const test::Planted& p : planted) {
      SCOPED_TRACE(writer.name + ", " + p.name);
      TempFolder temp;
      const fs::path target = temp.path() / "target";
      const fs::path victim = temp.path() / "victim";
      write_text(victim, "the player's");
      if (writer.planted_at == "target.tmp") write_text(target, "old");
      p.plant(temp.path() / writer.planted_at, victim);

      const auto finished = test::within_limit_or_release(temp.path() / writer.planted_at, [&] { return writer.write(target); });
      if (!finished) {
        ADD_FAILURE() << "the write waits on the FIFO";
        continue;
      }
      const auto& written = *finished;

      ASSERT_TRUE(written) << written.error().debug();
      EXPECT_EQ(read_text(target), "new");
      struct stat info {};
      ASSERT_EQ(::lstat(target.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(mode_of(info), PRIVATE_FILE_MODE & ~current_umask());
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(read_text(victim), "the player's");
      if (writer.planted_at != "target") {
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / writer.planted_at)));
      }
    }
  }
}

TEST(Files, AFolderAtTheNameAWriteCreatesFailsTheWrite) {
  for (const Writer& writer : every_writer()) {
    SCOPED_TRACE(writer.name);
    TempFolder temp;
    const fs::path target = temp.path() / "target";
    if (writer.planted_at == "target.tmp") write_text(target, "old");
    fs::create_directories(temp.path() / writer.planted_at / "inside");

    const auto written = writer.write(target);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code(), EISDIR);
    EXPECT_TRUE(fs::exists(temp.path() / writer.planted_at / "inside"));
    if (writer.planted_at == "target.tmp") { EXPECT_EQ(read_text(target), "old"); }
    if (writer.planted_at == "target.copy") { EXPECT_FALSE(fs::exists(target)); }
  }
}

// An append goes on in a file of the launcher's own only: anything else at the name is replaced (or,
// for a link, a FIFO or a device when asked, refused), never appended to, written through or waited on.
TEST(Files, AnAppendKeepsAFileOfOursAndReplacesOrRefusesAnythingElse) {
  enum class Outcome { Kept, Replaced, Refused };
  struct Case {
    test::Planted planted;
    NotAFile not_a_file;
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {{"nothing", [](const auto&, const auto&) {}}, NotAFile::Refuse, Outcome::Replaced},
      {{"a file of ours, 0640",
        [](const auto& at, const auto&) {
          write_text(at, "ours");
          ASSERT_EQ(::chmod(at.c_str(), 0640), 0);
        }},
       NotAFile::Refuse, Outcome::Kept},
      {test::hard_link_to_victim(), NotAFile::Refuse, Outcome::Replaced},
      {test::file_open_to_everyone("someone's"), NotAFile::Refuse, Outcome::Replaced},
      {test::symbolic_link_to_victim(), NotAFile::Replace, Outcome::Replaced},
      {test::symbolic_link_to_victim(), NotAFile::Refuse, Outcome::Refused},
      {test::fifo_nobody_reads(), NotAFile::Replace, Outcome::Replaced},
      {test::fifo_nobody_reads(), NotAFile::Refuse, Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted.name + (c.not_a_file == NotAFile::Replace ? ", replaced when not a file" : ", refused when not a file"));
    // Only root can give a file away; a file of ours open to everyone is another case.
    if (c.planted.name == "a file open to everyone" && ::geteuid() != 0) continue;
    TempFolder temp;
    const fs::path target = temp.path() / "target";
    const fs::path victim = temp.path() / "victim";
    write_text(victim, "the player's");
    c.planted.plant(target, victim);

    auto finished = test::within_limit_or_release(target, [&] { return open_own_file_for_appending(target, c.not_a_file); });
    if (!finished) {
      ADD_FAILURE() << "the open waits on the FIFO";
      continue;
    }
    auto opened = std::move(*finished);
    EXPECT_EQ(read_text(victim), "the player's");
    if (c.outcome == Outcome::Refused) {
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().debug();
    ASSERT_TRUE(write_to_descriptor(opened->fd.get(), "+new"));
    // Appending: after the file is emptied in place, writing starts again at byte 0.
    ASSERT_EQ(::ftruncate(opened->fd.get(), 0), 0);
    ASSERT_TRUE(write_to_descriptor(opened->fd.get(), "+after"));

    const bool kept = c.outcome == Outcome::Kept;
    EXPECT_EQ(opened->size, kept ? 4u : 0u);
    EXPECT_EQ(read_text(target), "+after");
    const struct stat info = [&] {
      struct stat found {};
      EXPECT_EQ(::lstat(target.c_str(), &found), 0);
      return found;
    }();
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(mode_of(info), kept ? 0640u : PRIVATE_FILE_MODE & ~current_umask());
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(read_text(victim), "the player's");
  }

  // A folder at the name is left alone.
  TempFolder temp;
  fs::create_directories(temp.path() / "target" / "inside");
  const auto opened = open_own_file_for_appending(temp.path() / "target");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().os_code(), EISDIR);
  EXPECT_TRUE(fs::exists(temp.path() / "target" / "inside"));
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

  ASSERT_TRUE(replace_file(target, produce, {.flush = record}));

  EXPECT_EQ(flushed, (std::vector<std::string>{"file old", "folder new"}));
  EXPECT_EQ(read_text(target), "new");

  write_text(target, "old");
  const auto failed = replace_file(target, produce, {.flush = [](int) { return EIO; }});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.os_code(), EIO);
  EXPECT_EQ(failed.error().path, tmp_sibling(target));
  EXPECT_EQ(read_text(target), "old");

  // A file that is only ever created (the first Option.ini) is flushed before its name appears too.
  flushed.clear();
  fs::remove(target);
  ASSERT_TRUE(create_file_once(target, fs::path(target) += ".copy", produce, {.flush = record}));
  EXPECT_EQ(flushed, (std::vector<std::string>{"file ", "folder new"}));
}

// Whichever step fails, the target keeps its content and no temporary file stays behind: a
// half-written one left by a full disk would keep the disk full, so the next write would fail too.
TEST(Files, AFailedReplaceLeavesNoTemporaryFile) {
  const WriteDescriptor disk_full_halfway = [](int fd, std::string_view bytes) -> std::expected<void, IoError> {
    EXPECT_TRUE(write_to_descriptor(fd, bytes.substr(0, bytes.size() / 2)));
    return std::unexpected(IoError::from_errno(ENOSPC));
  };
  struct Case {
    std::string name;
    DiskSteps steps;
    std::function<void(const fs::path& target)> block;
    int error;
    std::string failed_at;  // "tmp" or "target"
  };
  const std::vector<Case> cases{
      {"the disk runs full", {.write = disk_full_halfway}, [](const auto&) {}, ENOSPC, "tmp"},
      {"the flush fails", {.flush = [](int) { return EIO; }}, [](const auto&) {}, EIO, "tmp"},
      {"the rename fails",
       {},
       [](const auto& target) {
         fs::remove(target);
         fs::create_directories(target / "inside");
       },
       EISDIR,
       "target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path target = temp.path() / "index.json";
    write_text(target, "old");
    c.block(target);
    const std::string content(64 * 1024, 'x');

    const auto failed = replace_file(target, [&](const WritePiece& write) { return write(content); }, c.steps);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.os_code(), c.error);
    EXPECT_EQ(failed.error().path, c.failed_at == "tmp" ? tmp_sibling(target) : target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_sibling(target))));
    if (fs::is_regular_file(target)) { EXPECT_EQ(read_text(target), "old"); }
  }
}

}  // namespace
}  // namespace dunmarra
