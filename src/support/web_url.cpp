/*
 * Tests text against the launcher's link rules, and a host against three loopback spellings after
 * ascii_lowered.
 */
#include "support/web_url.h"

#include "support/text.h"
#include "support/utf8.h"

namespace dunmarra {

bool is_web_url(std::string_view text) {
  if (!text.starts_with("https://") && !text.starts_with("http://")) return false;
  for (std::size_t offset = 0; offset < text.size();) {
    // Malformed bytes decode as U+FFFD with length at least 1, so the loop always advances and
    // only the two tests below judge them.
    const utf8::Step step = utf8::decode(text, offset);
    const char32_t code_point = step.code_point;
    if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F)) return false;
    if (is_unicode_white_space(code_point)) return false;
    offset += step.length;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  const std::string lowered = ascii_lowered(host);
  return lowered == "127.0.0.1" || lowered == "[::1]" || lowered == "localhost";
}

}  // namespace dunmarra
