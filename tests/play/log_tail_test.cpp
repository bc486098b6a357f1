/*
 * Tests how the end of the game's log is picked after an unclean run. read_log_tail chooses
 * Log.txt or Log.prev.txt by marker files in the game folder, reads at most LOG_TAIL_READ bytes
 * from its end, trims them with cut_log_tail and digests the raw bytes. It offers nothing for a
 * blank tail or for one whose digest the report marker already holds. cut_log_tail and
 * is_blank_log_tail are checked on plain strings; the ReadLogTail fixture works on a temporary
 * game and data folder and captures log-report warnings, where unreadable logs are reported with
 * the OS reason.
 */
#include "play/log_tail.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/realm_fixture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// With B = LOG_TAIL_BYTES, a read of B bytes is kept whole. A read of B+1 bytes starts right after
// its first line feed; with no line feed, or only a final one, it becomes its last B bytes. So "z"
// plus 100 x's, a line feed and B-101 x's yields those B-101 x's.
TEST(CutLogTail, StartsTheTailAtALineStartWhereItCan) {
  const std::string block = repeated('x', LOG_TAIL_BYTES);  // no line feed
  struct Case {
    std::string name;
    std::string read;
    std::string tail;
  };
  const Case cases[] = {
      {"a short log is whole", "first\nsecond\n", "first\nsecond\n"},
      {"fewer than LOG_TAIL_READ bytes began at the file's start", "y" + block.substr(1), "y" + block.substr(1)},
      {"a line feed in front keeps the tail whole", "\n" + block, block},
      {"no line feed: the first line is cut", "z" + block, block},
      {"the first line feed ends the cut line", "z" + block.substr(0, 100) + "\n" + block.substr(101),
       block.substr(101)},
      {"a line feed as the only and last byte leaves the tail whole", "z" + block.substr(1) + "\n",
       block.substr(1) + "\n"},
      {"a line feed as the first byte of the tail", "z\n" + block.substr(1), block.substr(1)},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_log_tail(c.read), c.tail) << c.name;
}

// Only space, tab, line feed, form feed and carriage return are blank; a vertical tab, a control
// byte or any visible character makes the tail worth sending.
TEST(CutLogTail, OnlyWhiteSpaceOfTheFiveKindsIsBlank) {
  EXPECT_TRUE(is_blank_log_tail(" \t\n\f\r\n"));
  EXPECT_FALSE(is_blank_log_tail(" \v "));    // a vertical tab is content
  EXPECT_FALSE(is_blank_log_tail("\n\x01\n"));
  EXPECT_FALSE(is_blank_log_tail("  .  "));
}

class ReadLogTail : public ::testing::Test {
 protected:
  // Only the game folder is made up front; the data folder and its state subfolder are left to the
  // code under test or to single tests.
  ReadLogTail() { fs::create_directories(game_); }

  // Each call reads the folders anew, so a test can rearrange files between calls and see a new
  // choice.
  std::optional<LogTail> check() { return read_log_tail(game_, data_); }
  // The content is arbitrary; the cases below show that only a regular file, or a link to one,
  // counts as a marker.
  void mark(std::string_view marker) { test::write_text(game_ / marker, "held by the game"); }
  std::vector<test::LogEntry> warnings() const { return log_.entries_for(log::target::LOG_REPORT); }
  // The single warning expected when the chosen log cannot be read: it names the log and the OS
  // reason, and no tail is returned.
  test::LogEntry unreadable(std::string_view source, std::string_view why) const {
    return {"WARN", "dunmarra_launcher::log_report",
            fmt::format("log report: the last run did not end cleanly but {} could not be read, nothing is sent: {}",
                        source, why)};
  }

  test::TempFolder root_;
  fs::path game_ = root_ / "game";
  fs::path data_ = root_ / "data";
  test::LogCapture log_;
};

TEST_F(ReadLogTail, TheMarkersChooseTheLog) {
  test::write_text(game_ / "Log.txt", "current run\n");
  test::write_text(game_ / "Log.prev.txt", "previous run\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {"no marker", [] {}, std::nullopt},
      {"a folder named like a marker does not count", [&] { fs::create_directories(game_ / "Log.lock"); },
       std::nullopt},
      {"a FIFO named like a marker does not count",
       [&] { ASSERT_EQ(::mkfifo((game_ / "Log.prev.pending").c_str(), 0644), 0); }, std::nullopt},
      {"the previous log awaits its report",
       [&] {
         // The FIFO from the previous case is replaced by a regular file of the same name.
         fs::remove(game_ / "Log.prev.pending");
         mark("Log.prev.pending");
       },
       "Log.prev.txt"},
      {"the current log wins over the previous one",
       [&] {
         // The folder from the second case becomes a regular file, so both markers now count.
         fs::remove(game_ / "Log.lock");
         mark("Log.lock");
       },
       "Log.txt"},
      {"a marker link to a file counts",
       [&] {
         // Both real markers go, and Log.lock comes back as a link to a regular file, which still
         // selects Log.txt.
         fs::remove(game_ / "Log.lock");
         fs::remove(game_ / "Log.prev.pending");
         test::write_text(root_ / "elsewhere", "");
         fs::create_symlink(root_ / "elsewhere", game_ / "Log.lock");
       },
       "Log.txt"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto tail = check();
    ASSERT_EQ(tail.has_value(), c.source.has_value()) << c.name;
    if (tail) {
      EXPECT_EQ(tail->source, *c.source) << c.name;
      EXPECT_EQ(tail->lines, *c.source == "Log.txt" ? "current run\n" : "previous run\n") << c.name;
    }
  }
  // None of the cases, including the folder and FIFO markers, logs a warning.
  EXPECT_THAT(warnings(), IsEmpty());
}

// The log grows past 200,000 bytes, so only the last LOG_TAIL_READ bytes are read and the cut
// drops the partial first line. The tail therefore starts with a whole "line ", and the digest
// covers exactly the cut tail.
TEST_F(ReadLogTail, OnlyTheEndOfALargeLogIsTakenWithItsDigest) {
  std::string log;
  for (int line = 0; log.size() < 200'000; ++line) log += fmt::format("line {} of the game's log\n", line);
  test::write_text(game_ / "Log.txt", log);
  mark("Log.lock");

  auto tail = check();

  ASSERT_TRUE(tail);
  const std::string expected = std::string(cut_log_tail(std::string_view(log).substr(log.size() - LOG_TAIL_READ)));
  EXPECT_EQ(tail->lines, expected);
  EXPECT_TRUE(log.ends_with(tail->lines));
  EXPECT_TRUE(tail->lines.starts_with("line "));
  EXPECT_EQ(tail->digest, test::sha256_of(expected));
}

// Each of the two bytes that are not valid UTF-8 becomes its own three-byte replacement sequence
// in lines, while the digest is taken over the raw bytes as read.
TEST_F(ReadLogTail, BytesThatAreNotUtf8AreReplacedButDigestedRaw) {
  const std::string raw = "crash at \xff\xfe here\n";
  test::write_text(game_ / "Log.txt", raw);
  mark("Log.lock");

  auto tail = check();

  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lines, "crash at \xEF\xBF\xBD\xEF\xBF\xBD here\n");
  EXPECT_EQ(tail->digest, test::sha256_of(raw));
}

// A tail is offered unless it is blank or the marker holds its digest. A line end after the digest
// still matches, a different digest does not, and a marker that is not valid UTF-8 reads as empty,
// so the tail is offered again.
TEST_F(ReadLogTail, NothingIsOfferedForABlankLogOrAnAcceptedTail) {
  mark("Log.lock");
  const fs::path marker = log_report_sent_path(data_);
  EXPECT_EQ(marker, data_ / "state" / "log-report.sent");
  struct Case {
    std::string name;
    std::string log;
    std::optional<std::string> marker;  // the report marker's content; nullopt: none
    bool offered;
  };
  const std::string text = "the game stopped\n";
  const Case cases[] = {
      {"an empty log", "", std::nullopt, false},
      {"a log of white space", " \r\n\t\f\n", std::nullopt, false},
      {"a new tail", text, std::nullopt, true},
      {"the accepted tail", text, test::sha256_of(text), false},
      {"the accepted tail, marker with a line end", text, test::sha256_of(text) + "\r\n", false},
      {"another tail was accepted", text, test::sha256_of("other"), true},
      {"a marker that is not UTF-8 counts as empty", text, test::sha256_of(text) + "\xff", true},
  };
  for (const Case& c : cases) {
    test::write_text(game_ / "Log.txt", c.log);
    // Every case starts without a marker and writes one only when it gives content.
    fs::remove(marker);
    if (c.marker) test::write_text(marker, *c.marker);
    EXPECT_EQ(check().has_value(), c.offered) << c.name;
  }
  EXPECT_THAT(warnings(), IsEmpty());
}

// Each arrange replaces whatever the previous case left at Log.txt: first nothing, then a link to
// private.txt, then a folder, then a FIFO. Each case must return no tail and log exactly one
// warning with its own reason.
TEST_F(ReadLogTail, ALogThatCannotBeReadIsReportedAndSkipped) {
  mark("Log.lock");
  test::write_text(root_ / "private.txt", "the player's own notes\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string why;
  };
  const Case cases[] = {
      {"missing", [] {}, "No such file or directory (os error 2)"},
      // A planted link must not make the report carry another file.
      {"a link", [&] { fs::create_symlink(root_ / "private.txt", game_ / "Log.txt"); },
       "Too many levels of symbolic links (os error 40)"},
      {"a folder",
       [&] {
         fs::remove(game_ / "Log.txt");
         fs::create_directories(game_ / "Log.txt");
       },
       "Is a directory (os error 21)"},
      // Opened without waiting for a writer: play is never held by it.
      {"a FIFO",
       [&] {
         fs::remove(game_ / "Log.txt");
         ASSERT_EQ(::mkfifo((game_ / "Log.txt").c_str(), 0644), 0);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    log_.clear();
    c.arrange();
    EXPECT_FALSE(check()) << c.name;
    EXPECT_THAT(warnings(), ElementsAre(unreadable("Log.txt", c.why))) << c.name;
  }
}

// The warning is not held back after the first check: both calls log it for the missing
// Log.prev.txt.
TEST_F(ReadLogTail, TheMissingPreviousLogIsNamedEveryTime) {
  mark("Log.prev.pending");
  for (int play = 0; play < 2; ++play) EXPECT_FALSE(check());
  EXPECT_THAT(warnings(), ElementsAre(unreadable("Log.prev.txt", "No such file or directory (os error 2)"),
                                      unreadable("Log.prev.txt", "No such file or directory (os error 2)")));
}

// A FIFO at the report marker's path does not block the check, and the tail is still offered as if
// no digest were stored.
TEST_F(ReadLogTail, AFifoAtTheReportMarkerDoesNotHoldTheCheck) {
  mark("Log.lock");
  test::write_text(game_ / "Log.txt", "the game stopped\n");
  fs::create_directories(data_ / "state");
  ASSERT_EQ(::mkfifo(log_report_sent_path(data_).c_str(), 0644), 0);

  EXPECT_TRUE(check());
}

}  // namespace
}  // namespace dunmarra
