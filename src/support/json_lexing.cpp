// The lexical part of the JSON reader: literals, numbers and strings.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "support/json_messages.h"
#include "support/json_reader.h"
#include "support/utf8.h"

namespace dunmarra::json {

namespace {

// What a byte inside a string is, for the scanning loop.
enum class StringByte : unsigned char { Plain, Quote, Backslash, Control, NonAscii };

// The table is built at compile time so the string loop classifies each byte with one lookup.
// Bytes below 0x20 are controls, which JSON forbids raw inside a string. Bytes from 0x80 up belong
// to multi-byte UTF-8 sequences that parse_string has validated by utf8::decode.
constexpr auto STRING_BYTES = [] {
  std::array<StringByte, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20) {
      table[byte] = StringByte::Control;
    } else if (byte == '"') {
      table[byte] = StringByte::Quote;
    } else if (byte == '\\') {
      table[byte] = StringByte::Backslash;
    } else if (byte >= 0x80) {
      table[byte] = StringByte::NonAscii;
    } else {
      table[byte] = StringByte::Plain;
    }
  }
  return table;
}();

bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// Returns -1 for any byte that is not a hex digit, which parse_hex4 reports as an invalid escape;
// for example 'B' gives 11.
int hex_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Whether a number token that from_chars found out of range is too large (rather than too small):
// the decimal exponent of its first significant digit decides.
bool overflows(std::string_view token) {
  // The sign is skipped because only the magnitude's size matters here.
  std::size_t index = token.front() == '-' ? 1 : 0;
  long long integer_digits = 0;  // significant digits before the point
  long long fraction_zeros = 0;  // zeros after the point before the first significant digit
  bool significant = false;
  // Leading zeros count no digit, so for "0.5" the integer part contributes nothing and the
  // fraction decides.
  for (; index < token.size() && is_digit(token[index]); ++index) {
    if (significant || token[index] != '0') {
      significant = true;
      ++integer_digits;
    }
  }
  if (index < token.size() && token[index] == '.') {
    for (++index; index < token.size() && is_digit(token[index]); ++index) {
      // Once a significant digit has been seen, later fraction digits no longer change the decimal
      // exponent.
      if (significant) continue;
      if (token[index] == '0') {
        ++fraction_zeros;
      } else {
        significant = true;
      }
    }
  }
  long long exponent = 0;
  if (index < token.size() && (token[index] == 'e' || token[index] == 'E')) {
    ++index;
    const bool negative = index < token.size() && token[index] == '-';
    if (index < token.size() && (token[index] == '-' || token[index] == '+')) ++index;
    for (; index < token.size(); ++index) {
      // The exponent stops growing near a billion, so a long run of exponent digits cannot
      // overflow long long; only the sign of the final magnitude is needed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[index] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Worked cases: "12.5e308" gives 2-1+308 = 309, which is too large. "1e400" gives 0+400 = 400,
  // which is too large. "0.0001e-400" gives -400-3-1 = -404, which is too small, so the caller
  // turns it into zero.
  const long long magnitude = integer_digits > 0 ? integer_digits - 1 + exponent : exponent - fraction_zeros - 1;
  return magnitude > 0;
}

}  // namespace

// The word is compared byte by byte. Running out of text gives "EOF while parsing a value". A
// wrong byte, as in "nulx", gives "expected ident" after consuming that byte, so the column points
// at it.
Read<void> Reader::parse_literal(std::string_view word) {
  ++offset_;  // the first letter was seen by peek
  for (std::size_t index = 1; index < word.size(); ++index) {
    if (at_end()) return std::unexpected(error(EOF_VALUE));
    const char byte = text_[offset_++];
    if (byte != word[index]) return std::unexpected(error(EXPECTED_IDENT));
  }
  return {};
}

// ---- numbers

// Checks the number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Read<void> Reader::scan_number(bool& is_integer) {
  // is_integer stays true only when neither a fraction nor an exponent follows.
  is_integer = true;
  // A minus sign is consumed on its own, so "-" at the end is an EOF error and "-a" is an invalid
  // number.
  if (current() == '-') ++offset_;
  if (at_end()) return std::unexpected(error(EOF_VALUE));
  if (current() == '0') {
    ++offset_;
    // "01" is rejected; peek_error puts the column on the second digit.
    if (!at_end() && is_digit(current())) return std::unexpected(peek_error(INVALID_NUMBER));  // no leading zeros
  } else if (is_digit(current())) {
    while (!at_end() && is_digit(current())) ++offset_;
  } else {
    return std::unexpected(peek_error(INVALID_NUMBER));
  }
  // Fractions and exponents both need at least one digit: "1." at the end is an EOF error, and
  // "1.e5" or "1e+" followed by a non-digit is an invalid number.
  const auto digits = [&]() -> Read<void> {
    if (at_end()) return std::unexpected(error(EOF_VALUE));
    if (!is_digit(current())) return std::unexpected(peek_error(INVALID_NUMBER));
    while (!at_end() && is_digit(current())) ++offset_;
    return {};
  };
  if (!at_end() && current() == '.') {
    is_integer = false;
    ++offset_;
    if (auto fraction = digits(); !fraction) return fraction;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    is_integer = false;
    ++offset_;
    if (!at_end() && (current() == '+' || current() == '-')) ++offset_;
    if (auto exponent = digits(); !exponent) return exponent;
  }
  return {};
}

Read<Reader::Number> Reader::parse_number() {
  const std::size_t start = offset_;
  bool is_integer = false;
  if (auto scanned = scan_number(is_integer); !scanned) return std::unexpected(std::move(scanned.error()));
  const std::string_view token = text_.substr(start, offset_ - start);

  if (is_integer) {
    const bool negative = token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    std::uint64_t magnitude = 0;
    // This fails as out of range beyond 2^64-1 (for example 18446744073709551616), and such a
    // token then goes the floating point way below.
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (status == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) return Number{Number::Kind::Unsigned, magnitude};
      constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
      // A magnitude of exactly 2^63 maps to the int64 minimum directly, because negating it as an
      // int64 would overflow. Zero is excluded so that "-0" becomes the float -0.0.
      if (magnitude != 0 && magnitude <= MOST_NEGATIVE) {
        const auto value = magnitude == MOST_NEGATIVE ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
        return Number{Number::Kind::Negative, 0, value};
      }
      // -0 and magnitudes beyond 2^63 fall through to floating point.
    }
  }

  double value = 0;
  const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars reports both overflow and underflow as out of range. overflows tells them apart,
  // and an underflow keeps its sign as zero: "1e-400" gives 0.0 and "-1e-400" gives -0.0.
  if (status == std::errc::result_out_of_range) {
    if (overflows(token)) return std::unexpected(error(NUMBER_OUT_OF_RANGE));
    value = token.front() == '-' ? -0.0 : 0.0;
  } else if (status != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
    return std::unexpected(error(NUMBER_OUT_OF_RANGE));
  }
  return Number{Number::Kind::Float, 0, 0, value};
}

// ---- strings

Read<std::uint16_t> Reader::parse_hex4() {
  // The offset moves to the end so the EOF message points past the last byte of the text.
  if (text_.size() - offset_ < 4) {
    offset_ = text_.size();
    return std::unexpected(error(EOF_STRING));
  }
  std::uint16_t value = 0;
  for (int index = 0; index < 4; ++index) {
    const int digit = hex_value(current());
    ++offset_;
    // The offset has already moved past the bad digit, so the column points at that digit.
    if (digit < 0) return std::unexpected(error(INVALID_ESCAPE));
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// With `out` null the escape is still fully checked but nothing is written, which is how
// skip_value reads strings.
Read<void> Reader::parse_escape(std::string* out) {
  if (at_end()) return std::unexpected(error(EOF_STRING));
  const char letter = text_[offset_++];
  char plain = 0;
  switch (letter) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error(INVALID_ESCAPE));
  }
  if (letter != 'u') {
    if (out != nullptr) out->push_back(plain);
    return {};
  }

  auto first = parse_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  char32_t code_point = *first;
  // A trailing surrogate with no leading one before it is lone.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return std::unexpected(error(LONE_SURROGATE));
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate must be followed at once by the escape of a trailing one.
    if (at_end()) return std::unexpected(error(EOF_STRING));
    if (text_[offset_++] != '\\') return std::unexpected(error(END_OF_HEX_ESCAPE));
    if (at_end()) return std::unexpected(error(EOF_STRING));
    if (text_[offset_++] != 'u') return std::unexpected(error(END_OF_HEX_ESCAPE));
    auto second = parse_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error(LONE_SURROGATE));
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
  }
  if (out != nullptr) utf8::append(*out, code_point);
  return {};
}

Read<void> Reader::parse_string(std::string* out) {
  ++offset_;  // the opening quote
  while (true) {
    // A run of bytes that stand for themselves, copied in one piece.
    const std::size_t run_start = offset_;
    while (offset_ < text_.size()) {
      const StringByte kind = STRING_BYTES[current()];
      if (kind == StringByte::Plain) {
        ++offset_;
      } else if (kind == StringByte::NonAscii) {
        // decode checks a whole multi-byte sequence. On failure the offset moves one byte so the
        // column points at the first bad byte.
        const utf8::Step step = utf8::decode(text_, offset_);
        if (!step.valid) {
          ++offset_;
          return std::unexpected(error(INVALID_CODE_POINT));
        }
        offset_ += step.length;
      } else {
        break;
      }
    }
    // The run is appended before the stopping byte is handled, so escaped text lands after it in
    // order.
    if (out != nullptr) out->append(text_.substr(run_start, offset_ - run_start));

    // A string that reaches the end of the text without its closing quote.
    if (at_end()) return std::unexpected(error(EOF_STRING));
    switch (STRING_BYTES[current()]) {
      case StringByte::Quote:
        ++offset_;
        return {};
      case StringByte::Backslash:
        ++offset_;
        if (auto escape = parse_escape(out); !escape) return escape;
        break;
      // Only a control byte can get here, since plain and non-ASCII bytes never leave the inner
      // loop.
      default:  // a control character
        ++offset_;
        return std::unexpected(error(CONTROL_CHARACTER));
    }
  }
}

}  // namespace dunmarra::json
