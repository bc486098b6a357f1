#pragma once
// One step of UTF-8 decoding, shared by the text helpers and the JSON reader so that both agree on
// what well-formed means (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string>
#include <string_view>

namespace dunmarra::utf8 {

struct Step {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes consumed: the sequence, or the maximal invalid subpart (at least 1)
  bool valid;
};

// Decodes the sequence starting at `bytes[offset]` (which must exist). An invalid sequence consumes
// its maximal subpart: the longest prefix that could still begin a well-formed sequence, or one byte.
inline Step decode(std::string_view bytes, std::size_t offset) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return {lead, 1, true};

  // Number of continuation bytes and the allowed range of the first one (the rest are 80..BF).
  std::size_t continuation = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {U'\uFFFD', 1, false};
  }

  for (std::size_t index = 1; index <= continuation; ++index) {
    const std::size_t position = offset + index;
    const unsigned char low = index == 1 ? second_low : 0x80;
    const unsigned char high = index == 1 ? second_high : 0xBF;
    if (position >= bytes.size() || byte(position) < low || byte(position) > high) {
      return {U'\uFFFD', index, false};
    }
    code_point = (code_point << 6) | (byte(position) & 0x3F);
  }
  return {code_point, continuation + 1, true};
}

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace dunmarra::utf8
