#pragma once
// Expected Option.ini bytes are easier to read written with LF; the writer ends every line with
// CR LF.

#include <string>
#include <string_view>

namespace dunmarra::test {

// `text` with every LF turned into CR LF.
inline std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

}  // namespace dunmarra::test
