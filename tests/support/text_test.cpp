/*
 * Tests the text helpers: debug_quote's escaped display form, clipping by character count, lossy
 * UTF-8 decoding, path display, and the Unicode White_Space set and trimming. The parameterised
 * suites carry a name in each case, and the last argument of INSTANTIATE_TEST_SUITE_P turns that
 * name into the test's name. Most cases are raw UTF-8 bytes written as hex escapes next to the
 * exact output expected.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace dunmarra {
namespace {

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class DebugQuote : public testing::TestWithParam<QuoteCase> {};

// Each case compares debug_quote's whole output, including the surrounding double quotes, with the
// expected text.
TEST_P(DebugQuote, writes_the_debug_form) { EXPECT_EQ(debug_quote(GetParam().text), GetParam().quoted); }

// The NUL case builds its std::string with an explicit length of 9, because a plain literal would
// stop at the embedded NUL. Literals such as "a\xe2\x80\x8b" "b" are split so the hex escape
// cannot swallow the following letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugQuote,
    testing::Values(
        QuoteCase{"empty", "", R"("")"},
        QuoteCase{"plain", "realm.example", R"("realm.example")"},
        QuoteCase{"quote_and_backslash", R"(say "hi" C:\Games)", R"("say \"hi\" C:\\Games")"},
        QuoteCase{"tab_cr_lf_nul", std::string("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
        QuoteCase{"escape_control", "\x1b[0m", R"("\u{1b}[0m")"},
        QuoteCase{"delete_and_c1_control", "\x7f\xc2\x85", R"("\u{7f}\u{85}")"},
        QuoteCase{"combining_acute", "e\xcc\x81", R"("e\u{301}")"},
        QuoteCase{"zero_width_space_is_format", "a\xe2\x80\x8b" "b", R"("a\u{200b}b")"},
        QuoteCase{"no_break_space", "a\xc2\xa0" "b", R"("a\u{a0}b")"},
        QuoteCase{"ascii_space_stays", "a b", R"("a b")"},
        QuoteCase{"line_and_paragraph_separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},
        QuoteCase{"private_use", "\xee\x80\x80", R"("\u{e000}")"},
        QuoteCase{"unassigned", "\xcd\xb8", R"("\u{378}")"},
        QuoteCase{"supplementary_unassigned", "\xf3\xa0\x80\x80", R"("\u{e0000}")"},
        QuoteCase{"noncharacter", "\xef\xbf\xbf", R"("\u{ffff}")"},
        QuoteCase{"variation_selector_extends", "\xef\xb8\x8f", R"("\u{fe0f}")"},
        QuoteCase{"accented_letter_stays", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        QuoteCase{"cjk_stays", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        QuoteCase{"emoji_stays", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"single_quote_stays", "it's", R"("it's")"},
        QuoteCase{"invalid_utf8_decoded_lossily", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

// Characters are counted, not bytes; a cut shows as "…" after the closing quote.
TEST(DebugQuoteClipped, quotes_at_most_the_given_number_of_characters) {
  // Each case pairs an input, the most characters to keep, and the expected quoted result. The
  // third case keeps 2 characters even though they take 4 bytes.
  const struct {
    std::string text;
    std::size_t max;
    std::string quoted;
  } cases[] = {
      {"1.0.0", 5, R"("1.0.0")"},
      {"1.0.0-beta", 5, "\"1.0.0\"\u2026"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\"\xc3\xa9\xc3\xa9\"\u2026"},
      {"a\xff\xff" "b", 2, "\"a\ufffd\"\u2026"},
      {std::string(900'000, '9'), 100, "\"" + std::string(100, '9') + "\"\u2026"},
  };
  // Only the first 20 bytes go into the failure message, since one input is 900,000 bytes long.
  for (const auto& c : cases) EXPECT_EQ(debug_quote_clipped(c.text, c.max), c.quoted) << c.text.substr(0, 20);
}

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

// These are the bytes lossy_utf8 writes in place of each invalid subpart. The expected outputs
// below count how many times they appear.
constexpr const char* REPLACEMENT = "\xef\xbf\xbd";

TEST_P(LossyUtf8, replaces_each_maximal_invalid_subpart_once) {
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text);
  // Validity is tied to lossy decoding: input comes back unchanged exactly when is_valid_utf8
  // accepts it.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// The counts follow the test name. A truncated but well-begun sequence gives one replacement,
// while overlong, surrogate and out-of-range sequences give one per byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8,
    testing::Values(
        LossyCase{"valid_stays", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
        LossyCase{"truncated_four_byte_is_one", "\xf0\x9f\x98", REPLACEMENT},
        LossyCase{"truncated_then_ascii", "\xf0\x9f\x98" "a", std::string(REPLACEMENT) + "a"},
        LossyCase{"lone_continuations_each", "\x80\x80", std::string(REPLACEMENT) + REPLACEMENT},
        LossyCase{"overlong_two_byte", "\xc0\xaf", std::string(REPLACEMENT) + REPLACEMENT},
        LossyCase{"overlong_three_byte", "\xe0\x80\xaf", std::string(REPLACEMENT) + REPLACEMENT + REPLACEMENT},
        LossyCase{"surrogate", "\xed\xa0\x80", std::string(REPLACEMENT) + REPLACEMENT + REPLACEMENT},
        LossyCase{"above_unicode", "\xf4\x90\x80\x80",
                  std::string(REPLACEMENT) + REPLACEMENT + REPLACEMENT + REPLACEMENT},
        LossyCase{"invalid_lead", "\xff" "a\xfe", std::string(REPLACEMENT) + "a" + REPLACEMENT},
        LossyCase{"three_byte_cut_by_ascii", "\xe6\x97" "x", std::string(REPLACEMENT) + "x"},
        // The example sequence of the Unicode standard's chapter 3 (U+FFFD substitution).
        LossyCase{"standard_example", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
                  std::string("a") + REPLACEMENT + REPLACEMENT + REPLACEMENT + "b" + REPLACEMENT + "c" +
                      REPLACEMENT + REPLACEMENT + "d"}),
    [](const testing::TestParamInfo<LossyCase>& info) { return info.param.name; });

// The path is built from raw bytes, so an invalid byte reaches path_display and must come out as
// one replacement.
TEST(PathDisplay, shows_the_path_bytes_lossily) {
  EXPECT_EQ(path_display(std::filesystem::path("/games/caf\xc3\xa9")), "/games/caf\xc3\xa9");
  EXPECT_EQ(path_display(std::filesystem::path("/games/\xff")), std::string("/games/") + REPLACEMENT);
}

// The expected list has 25 entries, and the comparison is ordered because the scan below pushes
// code points in ascending order.
TEST(UnicodeWhiteSpace, holds_exactly_the_25_code_points) {
  const std::u32string expected =
      U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
      U"\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  std::u32string found;
  // Every code point up to 0x10FFFF is tried, so any extra or missing member fails the test.
  // char32_t cannot wrap at this bound.
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (is_unicode_white_space(code_point)) found.push_back(code_point);
  }
  EXPECT_EQ(found, expected);
}

TEST(TrimUnicodeWhiteSpace, removes_white_space_at_both_ends_only) {
  EXPECT_EQ(trim_unicode_white_space(" \t1.0\n "), "1.0");
  EXPECT_EQ(trim_unicode_white_space("\xe3\x80\x80" "a b\xc2\xa0"), "a b");  // ideographic and no-break space
  // Input made only of white space trims to empty, whatever multi-byte forms it uses.
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\xa8\xc2\x85"), "");
  EXPECT_EQ(trim_unicode_white_space(""), "");
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_white_space("\xe6\x97\xa5"), "\xe6\x97\xa5");
}

}  // namespace
}  // namespace dunmarra
