#pragma once
// Text helpers shared by every layer: UTF-8 checks, lossy decoding, the debug quoting used in log
// lines and error texts, and Unicode white space.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunmarra {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence with U+FFFD (the
// "substitution of maximal subparts" practice, so "\xF0\x9F\x98" gives one U+FFFD, not three).
std::string lossy_utf8(std::string_view bytes);

// The display text of a path: its bytes as lossy UTF-8.
std::string path_display(const std::filesystem::path& path);

// The debug form of a text, as log lines and messages quote names: the text between double quotes;
// inside, '"' and '\' get a backslash; TAB, CR, LF and NUL are \t, \r, \n and \0; any other control
// character, unprintable character (unassigned, private use, surrogate, format, separator other than
// the ASCII space) or grapheme-extending combining mark is \u{X} with X in lower-case hex without
// leading zeros. Everything else stands as it is. Invalid UTF-8 in `text` is decoded lossily first.
std::string debug_quote(std::string_view text);

// debug_quote of the first `max_characters` characters (code points) of `text`, followed by "…"
// when there were more: for values from outside that are echoed into a log line or a message, so
// that a huge one cannot make a huge line.
std::string debug_quote_clipped(std::string_view text, std::size_t max_characters);

// The Unicode White_Space property (25 code points).
bool is_unicode_white_space(char32_t code_point);

// `text` without leading and trailing Unicode white space. `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// ASCII letter case only, as Windows compares file names: other characters stand unchanged.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowered(std::string_view text);

// Hashing and equality that ignore ASCII letter case, compared in place: file-name sets of a large
// manifest need no lower-cased copy of each name.
std::size_t case_blind_hash(std::string_view text);
bool case_blind_equal(std::string_view a, std::string_view b);
struct CaseBlindHash {
  std::size_t operator()(std::string_view text) const { return case_blind_hash(text); }
};
struct CaseBlindEqual {
  bool operator()(std::string_view a, std::string_view b) const { return case_blind_equal(a, b); }
};

}  // namespace dunmarra
