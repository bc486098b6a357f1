#include "support/web_url.h"

#include "support/text.h"

namespace dunmarra {
namespace {

// Decodes one UTF-8 sequence at `offset`; invalid bytes come back as U+FFFD, one byte long.
char32_t next_code_point(std::string_view text, std::size_t& offset) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(offset);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || offset + length > text.size()) {
    ++offset;
    return 0xFFFD;
  }
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(offset + i) & 0xC0) != 0x80) {
      ++offset;
      return 0xFFFD;
    }
    code_point = (code_point << 6) | (byte(offset + i) & 0x3F);
  }
  offset += length;
  return code_point;
}

}  // namespace

bool is_web_url(std::string_view text) {
  if (!text.starts_with("https://") && !text.starts_with("http://")) return false;
  for (std::size_t offset = 0; offset < text.size();) {
    char32_t code_point = next_code_point(text, offset);
    if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F)) return false;
    if (is_unicode_white_space(code_point)) return false;
  }
  return true;
}

}  // namespace dunmarra
