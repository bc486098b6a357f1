// launcher.log's file: what is planted at its name is never written through nor waited on, and the
// cap empties the file that was opened, never whatever has the name by then.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "platform/files.h"
#include "platform/log.h"
#include "support/planted.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempFolder;
using test::write_text;

using Sink = std::shared_ptr<spdlog::sinks::sink>;

void record(spdlog::sinks::sink& sink, std::string_view message) {
  sink.log(spdlog::details::log_msg("dunmarra_launcher", spdlog::level::info,
                                    spdlog::string_view_t(message.data(), message.size())));
}

// Opens the sink, or fails the test (rather than hang it) when the open waits on a FIFO.
std::expected<Sink, std::string> open_within_a_timeout(const fs::path& log_file, std::size_t max_bytes) {
  auto opened = test::within_limit_or_release(log_file, [&] { return log::open_file_sink(log_file, max_bytes); });
  if (!opened) return std::unexpected(std::string("the open waits on the FIFO"));
  return std::move(*opened);
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(LogFile, WhatIsPlantedAtItsNameIsReplacedAndAFileOfOursIsAppendedTo) {
  struct Case {
    test::Planted planted;
    bool ours;  // the file found is the launcher's own: kept, with its mode
  };
  const std::vector<Case> cases{
      {test::symbolic_link_to_victim(), false},
      {test::hard_link_to_victim(), false},
      {test::fifo_nobody_reads(), false},
      {test::file_open_to_everyone("someone's\n"), false},
      {{"an earlier run's log",
        [](const auto& at, const auto&) {
          write_text(at, "earlier\n");
          ASSERT_EQ(::chmod(at.c_str(), 0640), 0);
        }},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted.name);
    // Only root can give a file away; a file of ours open to everyone is another case.
    if (c.planted.name == "a file open to everyone" && ::geteuid() != 0) continue;
    TempFolder temp;
    const fs::path log_file = temp.path() / "launcher.log";
    const fs::path victim = temp.path() / "victim";
    write_text(victim, "the player's\n");
    c.planted.plant(log_file, victim);

    auto sink = open_within_a_timeout(log_file, log::LOG_FILE_MAX_BYTES);
    ASSERT_TRUE(sink) << sink.error();
    record(**sink, "started");

    const std::string text = read_text(log_file);
    EXPECT_TRUE(text.ends_with("[dunmarra_launcher][INFO] started\n")) << text;
    EXPECT_EQ(text.starts_with("earlier\n"), c.ours) << text;
    const struct stat info = status_of(log_file);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.ours ? 0640u : PRIVATE_FILE_MODE);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(read_text(victim), "the player's\n");
  }
}

// At the cap the open file is emptied and written from its start: it keeps its mode, and a link put
// at the name after the open is not followed.
TEST(LogFile, AtItsCapTheOpenFileIsEmptiedNotTheName) {
  TempFolder temp;
  const fs::path log_file = temp.path() / "launcher.log";
  const fs::path victim = temp.path() / "victim";
  const fs::path moved = temp.path() / "launcher.log.moved";
  write_text(victim, "the player's\n");
  write_text(log_file, "");
  ASSERT_EQ(::chmod(log_file.c_str(), 0640), 0);
  // A line is "[date][time][dunmarra_launcher][INFO] record N\n": 57 bytes; two fit under the cap.
  auto sink = open_within_a_timeout(log_file, 120);
  ASSERT_TRUE(sink) << sink.error();
  record(**sink, "record 1");
  record(**sink, "record 2");
  fs::rename(log_file, moved);
  fs::create_symlink(victim, log_file);

  record(**sink, "record 3");
  record(**sink, "record 4");
  record(**sink, "record 5");

  const std::string text = read_text(moved);
  EXPECT_TRUE(text.starts_with("[")) << text;
  EXPECT_EQ(text.find("record 1"), std::string::npos) << text;
  EXPECT_NE(text.find("record 5"), std::string::npos) << text;
  EXPECT_LE(text.size(), 120u);
  EXPECT_EQ(status_of(moved).st_mode & 07777, 0640u);
  EXPECT_EQ(read_text(victim), "the player's\n");
}

}  // namespace
}  // namespace dunmarra
