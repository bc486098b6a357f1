/*
 * Tests the line model of the INI options file. parse_ini_lines splits bytes into IniLines and
 * notes a byte-order mark, find_ini_key and ini_value look keys up by section, and ini_u32 and
 * ini_bool read numbers with a fallback. set_ini_value edits one line, and ini_file_bytes writes
 * everything back with CR LF. read_ini_lines, read_ini_file and write_ini_lines move lines to and
 * from disk, writing through a temporary file next to the target and refusing output above
 * INI_FILE_LIMIT.
 */
#include "game_settings/option_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_settings/crlf_text.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::crlf;
using ::testing::ElementsAreArray;

// The texts of the lines read from `bytes`.
std::vector<std::string> texts(std::string_view bytes) {
  // Keeps only each line's decoded text, dropping whatever else an IniLine holds.
  std::vector<std::string> result;
  for (const IniLine& line : parse_ini_lines(bytes).lines) result.push_back(line.text);
  return result;
}

TEST(ParseIniLines, SplitsAfterLineFeedsAndDropsTrailingCarriageReturns) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A final LF opens no extra line, so three LFs after a give three lines. Every CR at a line's
  // end goes, including one on the unterminated last line, but a CR inside a line stays. Each
  // invalid byte reads as one replacement character.
  const std::vector<Case> cases{
      {"empty_file", "", {}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"mixed_and_no_final_line_end", "a\nb\r\nc", {"a", "b", "c"}},
      {"every_trailing_cr", "a\r\r\nb\r", {"a", "b"}},
      {"inner_cr_stays", "a\rb\n", {"a\rb"}},
      {"blank_lines_kept", "a\n\n\n", {"a", "", ""}},
      {"invalid_bytes_read_as_replacement", "k=\xFF\xC3\n", {"k=\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) EXPECT_THAT(texts(c.bytes), ElementsAreArray(c.lines)) << c.name;
}

TEST(IniFileBytes, WritesCrLfAfterEveryLineAndKeepsBytesThatAreNotUtf8) {
  // The mark is kept as a flag, not in the first line's text. The lines holding the invalid bytes
  // 0xF1 and 0xFF are written back byte for byte, not as replacement characters.
  const std::string bytes = "\xEF\xBB\xBF[A]\nname=Ca\xF1on\r\n; \xFF comment\n";
  const IniLines lines = parse_ini_lines(bytes);
  EXPECT_TRUE(lines.byte_order_mark);
  EXPECT_EQ(lines.lines.at(0).text, "[A]");
  EXPECT_EQ(ini_file_bytes(lines), "\xEF\xBB\xBF[A]\r\nname=Ca\xF1on\r\n; \xFF comment\r\n");
}

// key_line is an index into the parsed lines; insertion_index is compared only when the key is not
// found.
struct LookupCase {
  std::string name;
  std::string text;
  std::string section;
  std::string key;
  IniKeyLookup expected;
};

TEST(FindIniKey, FindsTheFirstKeyOfTheFirstSectionOrWhereItWouldGo) {
  // Names match after trimming blanks, Unicode blanks included, and ignoring ASCII case only, so é
  // and É differ. Only the first section of a name counts: the k at index 5 is ignored and
  // insertion goes to 2, the end of the first [A]. Insertion lands before trailing blank lines (3,
  // not 5). A header followed only by a blank takes it at 1. A header with text after its bracket
  // is not a header, so its section is never seen.
  const std::vector<LookupCase> cases{
      {"lower_case_with_blanks", "[viewport]\n  width = 1024 \n", "ViewPort", "Width", {1, true, 2}},
      {"blanks_inside_the_brackets", "[ ViewPort ]\nWidth=1\n", "ViewPort", "Width", {1, true, 2}},
      {"empty_section_name", "[]\nk=1\n", "", "k", {1, true, 2}},
      {"first_match_wins", "[A]\nk=1\nK=2\n", "A", "k", {1, true, 2}},
      {"unicode_blanks_trimmed", "\xE3\x80\x80[A]\xC2\xA0\n\xE2\x80\x83k\xC2\x85=1\n", "A", "k", {1, true, 2}},
      {"key_above_every_header", "Width=1\n[ViewPort]\n", "ViewPort", "Width", {std::nullopt, true, 2}},
      {"only_in_a_later_section_of_that_name", "[A]\nx=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", {std::nullopt, true, 2}},
      {"header_with_a_comment_is_no_header", "[A] ; note\nk=1\n", "A", "k", {std::nullopt, false, 0}},
      {"line_without_equals", "[ViewPort]\nWidth\n", "ViewPort", "Width", {std::nullopt, true, 2}},
      {"before_the_blank_lines", "[A]\na=1\nb=2\n\n\n[B]\n", "A", "c", {std::nullopt, true, 3}},
      {"header_alone", "[A]\n\n[B]\nc=1\n", "A", "c", {std::nullopt, true, 1}},
      {"no_ascii_folding_beyond_ascii", "[A]\n\xC3\xA9=1\n", "A", "\xC3\x89", {std::nullopt, true, 2}},
  };
  for (const LookupCase& c : cases) {
    const IniKeyLookup found = find_ini_key(parse_ini_lines(c.text), c.section, c.key);
    EXPECT_EQ(found.key_line, c.expected.key_line) << c.name;
    EXPECT_EQ(found.section_seen, c.expected.section_seen) << c.name;
    if (!c.expected.key_line) {
      EXPECT_EQ(found.insertion_index, c.expected.insertion_index) << c.name;
    }
  }
}

TEST(IniValue, IsTheTrimmedTextAfterTheFirstEquals) {
  // Section a matches [A] and K matches k. The value splits at the first '=' only, so a=b
  // survives, and an empty value is an empty string rather than the nullopt of a missing key.
  const IniLines lines = parse_ini_lines("[A]\nk = a=b \nempty=\n");
  EXPECT_EQ(ini_value(lines, "a", "K"), "a=b");
  EXPECT_EQ(ini_value(lines, "A", "empty"), "");
  EXPECT_EQ(ini_value(lines, "A", "missing"), std::nullopt);
}

TEST(IniNumbers, ParseSignedDecimalsAndFallBackOnAnythingElse) {
  struct Case {
    std::optional<std::string> value;  // nullopt: no such key
    std::optional<std::uint32_t> u32;  // nullopt: the fallback
    std::optional<bool> boolean;       // nullopt: the fallback
  };
  // Values parse as signed 64-bit decimals with an optional sign and surrounding blanks, then
  // clamp into u32: -5 gives 0 and 99999999999 gives 4294967295. The smallest 64-bit value still
  // parses, but 9223372036854775808, one past the largest, falls back. A boolean is any number
  // other than 0. Hex, inner blanks, a lone or doubled sign and stray bytes all fall back.
  const std::vector<Case> cases{
      {"800", 800, true},
      {"+800", 800, true},
      {"  800\t", 800, true},
      {"0", 0, false},
      {"-5", 0, true},
      {"2", 2, true},
      {"-1", 0, true},
      {"99999999999", 4294967295u, true},
      {"-9223372036854775808", 0, true},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"8 00", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"8\xFF", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Without a value the section has no k line at all, so both readers meet a missing key.
    const IniLines lines = parse_ini_lines(c.value ? "[A]\nk=" + *c.value + "\n" : "[A]\n");
    const std::string name = c.value.value_or("(absent)");
    EXPECT_EQ(ini_u32(lines, "A", "k", 7), c.u32.value_or(7)) << name;
    // Both fallbacks are tried so a result that merely equals the fallback cannot pass by chance.
    for (const bool fallback : {false, true}) {
      EXPECT_EQ(ini_bool(lines, "A", "k", fallback), c.boolean.value_or(fallback)) << name;
    }
  }
}

TEST(SetIniValue, ReplacesInsertsOrAppendsOneLine) {
  struct Case {
    std::string name;
    std::string before;
    std::string section;
    std::string key;
    IniValue value;
    std::string after;  // LF here; written with CR LF
  };
  // A replaced line becomes Key=value, with the key spelled as passed and the old comment dropped,
  // while the header keeps its own case. A line without '=' is not the key, so a new line follows
  // it at the section's end. A missing section is appended after one blank line, or none if the
  // list is empty or already ends blank. true is written 1 and false 0.
  const std::vector<Case> cases{
      {"empty_list", "", "ViewPort", "Width", std::uint32_t{800}, "[ViewPort]\nWidth=800\n"},
      {"replaces_in_the_key_as_passed", "[viewport]\n  width = 1024 ; old\n", "ViewPort", "Width", std::uint32_t{800},
       "[viewport]\nWidth=800\n"},
      {"inserts_into_the_first_of_two", "[A]\nx=1\n[B]\n[A]\nk=3\n", "A", "k", true, "[A]\nx=1\nk=1\n[B]\n[A]\nk=3\n"},
      {"inserts_before_the_blank_lines", "[A]\na=1\nb=2\n\n\n[B]\n", "A", "c", false, "[A]\na=1\nb=2\nc=0\n\n\n[B]\n"},
      {"inserts_after_a_lone_header", "[A]\n\n[B]\n", "A", "c", std::int32_t{-1}, "[A]\nc=-1\n\n[B]\n"},
      {"leaves_a_line_without_equals", "[ViewPort]\nWidth\n", "ViewPort", "Width", std::uint32_t{4294967295u},
       "[ViewPort]\nWidth\nWidth=4294967295\n"},
      {"appends_after_a_blank_line", "Width=1\n", "ViewPort", "Width", std::string_view("x"),
       "Width=1\n\n[ViewPort]\nWidth=x\n"},
      {"no_second_blank_line", "[A]\nx=1\n\n", "B", "k", std::string_view("d3d9"), "[A]\nx=1\n\n[B]\nk=d3d9\n"},
  };
  for (const Case& c : cases) {
    IniLines lines = parse_ini_lines(c.before);
    set_ini_value(lines, c.section, c.key, c.value);
    // crlf turns the expected LF text into the CR LF form that ini_file_bytes writes.
    EXPECT_EQ(ini_file_bytes(lines), crlf(c.after)) << c.name;
  }
}

// A byte-order mark before the first header must not hide it, or every save would add the
// section a second time.
TEST(SetIniValue, FindsTheFirstSectionBehindAByteOrderMark) {
  IniLines lines = parse_ini_lines("\xEF\xBB\xBF[ViewPort]\nWidth=1024\n");
  set_ini_value(lines, "ViewPort", "Width", std::uint32_t{800});
  // The existing Width line is replaced under the first header, and the mark stays in front of it.
  EXPECT_EQ(ini_file_bytes(lines), "\xEF\xBB\xBF[ViewPort]\r\nWidth=800\r\n");
}

TEST(ReadIniLines, GivesNoLinesForWhatCannotBeRead) {
  test::TempFolder root;
  std::filesystem::create_directory(root / "folder");
  // A FIFO with no writer: a blocking open would hang here.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  // A missing path, a folder and a FIFO with no writer each read as no lines, and read_ini_file
  // reports failure for all three.
  for (const char* name : {"missing", "folder", "fifo"}) {
    EXPECT_EQ(read_ini_lines(root / name), IniLines{}) << name;
    EXPECT_FALSE(read_ini_file(root / name)) << name;
  }
  test::write_text(root / "Option.ini", "[A]\r\nk=1");
  // The last line has no line end and still reads; valid UTF-8 lines carry nullopt as their second
  // member.
  EXPECT_THAT(read_ini_lines(root / "Option.ini").lines,
              ElementsAreArray({IniLine{"[A]", std::nullopt}, IniLine{"k=1", std::nullopt}}));
}

TEST(WriteIniLines, CreatesTheFoldersAndReplacesTheFile) {
  test::TempFolder root;
  const auto target = root / "a/b/Option.ini";
  // Success requires the missing folders a/b to be created first.
  ASSERT_TRUE(write_ini_lines(parse_ini_lines("[A]\nk=1"), target));
  // The output ends with CR LF although the input's last line had none.
  EXPECT_EQ(test::read_text(target), "[A]\r\nk=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(root / "a/b/Option.ini.tmp"));
}

// Written through, a link at the temporary name would overwrite whatever file it points at: it is
// removed and the temporary file made anew.
TEST(WriteIniLines, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  test::TempFolder root;
  test::write_text(root / "Option.ini", "old");
  test::write_text(root / "elsewhere", "someone else's");
  std::filesystem::create_symlink(root / "elsewhere", root / "Option.ini.tmp");

  ASSERT_TRUE(write_ini_lines(parse_ini_lines("[A]\n"), root / "Option.ini"));

  EXPECT_EQ(test::read_text(root / "Option.ini"), "[A]\r\n");
  EXPECT_EQ(test::read_text(root / "elsewhere"), "someone else's");
  // symlink_status examines the link itself; plain exists would follow it to elsewhere, which
  // still exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "Option.ini.tmp")));
}

// Every LF the file was read with is written back as CR LF, so a file read just under the limit
// can come out over it. Such a file is not written (the next read would refuse it): the write
// fails as that read would, and the player's file stays as it was.
TEST(WriteIniLines, RefusesTextTheNextReadWouldRefuse) {
  test::TempFolder root;
  std::string lines;
  while (lines.size() + 4 <= INI_FILE_LIMIT - 100) lines += "k=1\n";
  test::write_text(root / "Option.ini", lines);
  const auto read = read_ini_file(root / "Option.ini");
  ASSERT_TRUE(read);
  ASSERT_GT(ini_file_bytes(*read).size(), INI_FILE_LIMIT);

  auto written = write_ini_lines(*read, root / "Option.ini");

  ASSERT_FALSE(written);
  const auto* io = written.error().get_if<Error::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->err, IoError::custom(IoKind::FileTooLarge, "the file is larger than 1 MiB"));
  // The error names the target rather than the temporary file, and the old text stays with no
  // temporary file left behind.
  EXPECT_EQ(io->path, (root / "Option.ini").string());
  EXPECT_EQ(test::read_text(root / "Option.ini"), lines);
  EXPECT_FALSE(std::filesystem::exists(root / "Option.ini.tmp"));

  // At the limit exactly, the file is written and read back.
  IniLines at_limit = *read;
  at_limit.lines.resize(INI_FILE_LIMIT / 5);  // "k=1" and CR LF: five bytes a line
  // With the limit L, L/5 lines of five bytes come to L minus L%5 bytes, never above L, so this
  // write must succeed and read back.
  ASSERT_EQ(ini_file_bytes(at_limit).size(), INI_FILE_LIMIT - INI_FILE_LIMIT % 5);
  ASSERT_TRUE(write_ini_lines(at_limit, root / "Option.ini"));
  EXPECT_TRUE(read_ini_file(root / "Option.ini"));
}

TEST(WriteIniLines, FailsWithTheTargetsPathAndLeavesItAlone) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& folder)> block;
  };
  // The first case leaves a non-empty folder at the temporary name; the second puts a non-empty
  // folder where the target was.
  const std::vector<Case> cases{
      {"folder_at_the_temporary_name",
       [](const auto& folder) { std::filesystem::create_directories(folder / "Option.ini.tmp/x"); }},
      {"folder_at_the_target",
       [](const auto& folder) {
         std::filesystem::remove(folder / "Option.ini");
         std::filesystem::create_directories(folder / "Option.ini/x");
       }},
  };
  for (const Case& c : cases) {
    test::TempFolder root;
    test::write_text(root / "Option.ini", "old");
    test::write_text(root / "elsewhere", "someone else's");
    c.block(root.path());

    auto written = write_ini_lines(parse_ini_lines("[A]\n"), root / "Option.ini");

    ASSERT_FALSE(written) << c.name;
    const auto* io = written.error().get_if<Error::Io>();
    ASSERT_NE(io, nullptr) << c.name;
    EXPECT_EQ(io->path, (root / "Option.ini").string()) << c.name;
    // In the second case the target is a folder, so its old text can be checked only when it is
    // still a file.
    if (std::filesystem::is_regular_file(root / "Option.ini")) {
      EXPECT_EQ(test::read_text(root / "Option.ini"), "old") << c.name;
    }
    // The nearby unrelated file is never touched, whatever fails.
    EXPECT_EQ(test::read_text(root / "elsewhere"), "someone else's") << c.name;
  }
}

}  // namespace
}  // namespace dunmarra
