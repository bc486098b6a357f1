/*
 * Checks and repairs UTF-8, quotes text for logs with escapes, trims Unicode white space, and
 * hashes or compares text ignoring ASCII case. Every decoding step goes through utf8::decode,
 * whose Step gives validity, byte length and code point. The quoting functions first make their
 * input valid UTF-8, either by copying it or by passing it through lossy_utf8, so later steps
 * decode real characters.
 */
#include "support/text.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "support/unicode_tables.h"
#include "support/utf8.h"

namespace dunmarra {

// ASCII bytes skip the decoder; any other byte must start one valid character, or the whole text
// fails.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
      ++offset;
      continue;
    }
    const utf8::Step step = utf8::decode(bytes, offset);
    if (!step.valid) return false;
    offset += step.length;
  }
  return true;
}

// An invalid step writes U+FFFD in place of as many bytes as decode reported for it, while valid
// characters are copied byte for byte.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const utf8::Step step = utf8::decode(bytes, offset);
    if (step.valid) {
      out.append(bytes.substr(offset, step.length));
    } else {
      utf8::append(out, U'\uFFFD');
    }
    offset += step.length;
  }
  return out;
}

std::string path_display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Counts code points of the repaired text. With "héllo" and 2, `end` stops after the 3 bytes of
// "hé", so "hé" is quoted and the ellipsis follows outside the quotes; with 5 or more, no ellipsis
// is added.
std::string debug_quote_clipped(std::string_view text, std::size_t max_characters) {
  const std::string decoded = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  std::size_t end = 0;
  for (std::size_t count = 0; end < decoded.size() && count < max_characters; ++count) {
    end += utf8::decode(decoded, end).length;
  }
  if (end == decoded.size()) return debug_quote(decoded);
  return debug_quote(std::string_view(decoded).substr(0, end)) + "\u2026";
}

std::string debug_quote(std::string_view text) {
  const std::string decoded = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  std::string out;
  out.reserve(decoded.size() + 2);
  out.push_back('"');
  std::size_t offset = 0;
  while (offset < decoded.size()) {
    const utf8::Step step = utf8::decode(decoded, offset);
    const char32_t code_point = step.code_point;
    switch (code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (unicode::is_unprintable(code_point) || unicode::is_grapheme_extend(code_point)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          out.append(decoded, offset, step.length);
        }
    }
    offset += step.length;
  }
  out.push_back('"');
  return out;
}

bool is_unicode_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // Leading: decode forwards until the first character that is not white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Step step = utf8::decode(text, begin);
    if (!step.valid || !is_unicode_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing: step back over continuation bytes to each character's first byte.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Step step = utf8::decode(text, start);
    // Stops at an invalid character or at one that does not end exactly at `end`. For "a" then
    // U+3000 (E3 80 80), start backs from 3 to 1, decodes 3 bytes ending at 4, and `end` becomes
    // 1.
    if (!step.valid || start + step.length != end || !is_unicode_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// 64-bit FNV-1a constants; each byte is lowered before mixing, so "ABC" and "abc" hash alike,
// matching case_blind_equal.
std::size_t case_blind_hash(std::string_view text) {
  std::uint64_t hash = 14'695'981'039'346'656'037u;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 1'099'511'628'211u;
  }
  return static_cast<std::size_t>(hash);
}

bool case_blind_equal(std::string_view a, std::string_view b) {
  // Bytes compare after ascii_lower, so non-ASCII bytes must match exactly.
  return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

}  // namespace dunmarra
