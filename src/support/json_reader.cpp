#include "support/json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/text.h"
#include "support/utf8.h"

namespace dunmarra::json {

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// What a byte inside a string is, for the scanning loop.
enum class StringByte : unsigned char { Plain, Quote, Backslash, Control, NonAscii };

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

int hex_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Whether a number token that from_chars found out of range is too large (rather than too small):
// the decimal exponent of its first significant digit decides.
bool overflows(std::string_view token) {
  std::size_t index = token.front() == '-' ? 1 : 0;
  long long integer_digits = 0;  // significant digits before the point
  long long fraction_zeros = 0;  // zeros after the point before the first significant digit
  bool significant = false;
  for (; index < token.size() && is_digit(token[index]); ++index) {
    if (significant || token[index] != '0') {
      significant = true;
      ++integer_digits;
    }
  }
  if (index < token.size() && token[index] == '.') {
    for (++index; index < token.size() && is_digit(token[index]); ++index) {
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
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[index] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const long long magnitude = integer_digits > 0 ? integer_digits - 1 + exponent : exponent - fraction_zeros - 1;
  return magnitude > 0;
}

// A floating point value as it appears in messages: shortest round-trip digits, always with a
// point or an exponent so that it reads as a float ("1.0", "1.5", "1e300").
std::string describe_float(double value) {
  std::string text = fmt::format("{}", value);
  if (const auto e = text.find('e'); e != std::string::npos) {
    if (e + 1 < text.size() && text[e + 1] == '+') text.erase(e + 1, 1);
  } else if (text.find('.') == std::string::npos && std::isfinite(value)) {
    text += ".0";
  }
  return text;
}

}  // namespace

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

// ---- positions and messages

ReadError Reader::error_at(std::size_t end, std::string_view message) const {
  return ReadError{fmt::format("{} at line {} column {}", message, line_, end - line_start_)};
}

ReadError Reader::error(std::string_view message) const { return error_at(offset_, message); }

ReadError Reader::peek_error(std::string_view message) const {
  return error_at(std::min(offset_ + 1, text_.size()), message);
}

ReadError Reader::invalid_type(std::string_view expected) {
  auto token = peek();
  if (!token) return token.error();
  std::string found;
  switch (*token) {
    case Token::End:
      return peek_error(EOF_VALUE);
    case Token::Null:
      if (auto literal = parse_literal("null"); !literal) return literal.error();
      found = "null";
      break;
    case Token::Boolean: {
      const std::string_view word = current() == 't' ? "true" : "false";
      if (auto literal = parse_literal(word); !literal) return literal.error();
      found = fmt::format("boolean `{}`", word);
      break;
    }
    case Token::Number: {
      auto number = parse_number();
      if (!number) return number.error();
      switch (number->kind) {
        case Number::Kind::Unsigned: found = fmt::format("integer `{}`", number->unsigned_value); break;
        case Number::Kind::Negative: found = fmt::format("integer `{}`", number->negative_value); break;
        case Number::Kind::Float: found = fmt::format("floating point `{}`", describe_float(number->float_value)); break;
      }
      break;
    }
    case Token::String: {
      std::string text;
      if (auto string = parse_string(&text); !string) return string.error();
      found = "string " + debug_quote(text);
      break;
    }
    case Token::Array:
      ++offset_;
      found = "sequence";
      break;
    case Token::Object:
      ++offset_;
      found = "map";
      break;
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- white space and tokens

void Reader::skip_white_space() {
  while (offset_ < text_.size()) {
    const char byte = text_[offset_];
    if (byte == '\n') {
      ++line_;
      line_start_ = offset_ + 1;
    } else if (byte != ' ' && byte != '\t' && byte != '\r') {
      return;
    }
    ++offset_;
  }
}

Read<void> Reader::prepare_value() {
  skip_white_space();
  if (!colon_pending_) return {};
  if (at_end()) return std::unexpected(peek_error(EOF_OBJECT));
  if (current() != ':') return std::unexpected(peek_error(EXPECTED_COLON));
  ++offset_;
  colon_pending_ = false;
  skip_white_space();
  return {};
}

Read<Token> Reader::peek() {
  if (auto ready = prepare_value(); !ready) return std::unexpected(std::move(ready.error()));
  if (at_end()) return Token::End;
  switch (current()) {
    case 'n': return Token::Null;
    case 't': case 'f': return Token::Boolean;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return Token::Number;
    default:
      return std::unexpected(peek_error(EXPECTED_VALUE));
  }
}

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
  is_integer = true;
  if (current() == '-') ++offset_;
  if (at_end()) return std::unexpected(error(EOF_VALUE));
  if (current() == '0') {
    ++offset_;
    if (!at_end() && is_digit(current())) return std::unexpected(peek_error(INVALID_NUMBER));  // no leading zeros
  } else if (is_digit(current())) {
    while (!at_end() && is_digit(current())) ++offset_;
  } else {
    return std::unexpected(peek_error(INVALID_NUMBER));
  }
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
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (status == std::errc() && end == digits.data() + digits.size()) {
      if (!negative) return Number{Number::Kind::Unsigned, magnitude};
      constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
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
  if (text_.size() - offset_ < 4) {
    offset_ = text_.size();
    return std::unexpected(error(EOF_STRING));
  }
  std::uint16_t value = 0;
  for (int index = 0; index < 4; ++index) {
    const int digit = hex_value(current());
    ++offset_;
    if (digit < 0) return std::unexpected(error(INVALID_ESCAPE));
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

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
    if (out != nullptr) out->append(text_.substr(run_start, offset_ - run_start));

    if (at_end()) return std::unexpected(error(EOF_STRING));
    switch (STRING_BYTES[current()]) {
      case StringByte::Quote:
        ++offset_;
        return {};
      case StringByte::Backslash:
        ++offset_;
        if (auto escape = parse_escape(out); !escape) return escape;
        break;
      default:  // a control character
        ++offset_;
        return std::unexpected(error(CONTROL_CHARACTER));
    }
  }
}

// ---- scalars

Read<std::string> Reader::read_string() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::String) return std::unexpected(invalid_type("a string"));
  std::string text;
  if (auto string = parse_string(&text); !string) return std::unexpected(std::move(string.error()));
  return text;
}

Read<bool> Reader::read_bool() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Boolean) return std::unexpected(invalid_type("a boolean"));
  const bool value = current() == 't';
  if (auto literal = parse_literal(value ? "true" : "false"); !literal) return std::unexpected(std::move(literal.error()));
  return value;
}

Read<void> Reader::read_null() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Null) return std::unexpected(invalid_type("unit"));
  return parse_literal("null");
}

Read<std::uint64_t> Reader::read_unsigned(std::string_view expected) {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Number) return std::unexpected(invalid_type(expected));
  auto number = parse_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return number->unsigned_value;
    case Number::Kind::Negative:
      return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected {}", number->negative_value, expected)));
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(
      error(fmt::format("invalid type: floating point `{}`, expected {}", describe_float(number->float_value), expected)));
}

Read<std::uint64_t> Reader::read_u64() { return read_unsigned("u64"); }

Read<std::uint32_t> Reader::read_u32() {
  auto value = read_unsigned("u32");
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected u32", *value)));
  }
  return static_cast<std::uint32_t>(*value);
}

Read<std::optional<std::string>> Reader::read_optional_string() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == Token::Null) {
    if (auto literal = parse_literal("null"); !literal) return std::unexpected(std::move(literal.error()));
    return std::nullopt;
  }
  return read_string();
}

Read<std::optional<std::uint32_t>> Reader::read_optional_u32() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == Token::Null) {
    if (auto literal = parse_literal("null"); !literal) return std::unexpected(std::move(literal.error()));
    return std::nullopt;
  }
  return read_u32();
}

// ---- arrays and objects

Read<void> Reader::enter_container() {
  if (depth_ >= max_depth_) return std::unexpected(peek_error(RECURSION_LIMIT));
  ++offset_;
  ++depth_;
  fresh_container_ = true;
  return {};
}

Read<void> Reader::begin_array(std::string_view expected) {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Array) return std::unexpected(invalid_type(expected));
  return enter_container();
}

Read<bool> Reader::next_element() {
  skip_white_space();
  if (fresh_container_) {
    fresh_container_ = false;
    if (at_end()) return std::unexpected(peek_error(EOF_LIST));
    if (current() != ']') return true;
  } else {
    if (at_end()) return std::unexpected(peek_error(EOF_LIST));
    if (current() == ',') {
      ++offset_;
      skip_white_space();
      if (at_end()) return std::unexpected(peek_error(EOF_VALUE));
      if (current() == ']') return std::unexpected(peek_error(TRAILING_COMMA));
      return true;
    }
    if (current() != ']') return std::unexpected(peek_error(EXPECTED_LIST_COMMA));
  }
  ++offset_;  // the closing bracket
  --depth_;
  return false;
}

Read<void> Reader::begin_object(std::string_view expected) {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Object) return std::unexpected(invalid_type(expected));
  return enter_container();
}

Read<bool> Reader::advance_key(std::string* key) {
  skip_white_space();
  if (fresh_container_) {
    fresh_container_ = false;
    if (at_end()) return std::unexpected(peek_error(EOF_OBJECT));
  } else {
    if (at_end()) return std::unexpected(peek_error(EOF_OBJECT));
    if (current() == ',') {
      ++offset_;
      skip_white_space();
      if (at_end()) return std::unexpected(peek_error(EOF_VALUE));
      if (current() == '}') return std::unexpected(peek_error(TRAILING_COMMA));
    } else if (current() != '}') {
      return std::unexpected(peek_error(EXPECTED_OBJECT_COMMA));
    }
  }
  if (current() == '}') {
    ++offset_;
    --depth_;
    return false;
  }
  if (current() != '"') return std::unexpected(peek_error(KEY_MUST_BE_STRING));
  if (auto string = parse_string(key); !string) return std::unexpected(std::move(string.error()));
  colon_pending_ = true;
  return true;
}

Read<std::optional<std::string>> Reader::next_key() {
  std::string key;
  auto more = advance_key(&key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  return key;
}

// ---- whole values

Read<void> Reader::skip_value() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  switch (*token) {
    case Token::End:
      return std::unexpected(peek_error(EOF_VALUE));
    case Token::Null:
      return parse_literal("null");
    case Token::Boolean:
      return parse_literal(current() == 't' ? "true" : "false");
    case Token::Number: {
      // Only the grammar is checked: a skipped number is never converted, so its size is no fault.
      bool is_integer = false;
      return scan_number(is_integer);
    }
    case Token::String:
      return parse_string(nullptr);
    case Token::Array: {
      if (auto begun = enter_container(); !begun) return begun;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto element = skip_value(); !element) return element;
      }
    }
    case Token::Object: {
      if (auto begun = enter_container(); !begun) return begun;
      while (true) {
        auto more = advance_key(nullptr);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto member = skip_value(); !member) return member;
      }
    }
  }
  return {};
}

Read<nlohmann::json> Reader::read_any() { return read_any_value(); }

Read<nlohmann::json> Reader::read_any_value() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  switch (*token) {
    case Token::End:
      return std::unexpected(peek_error(EOF_VALUE));
    case Token::Null:
      if (auto literal = parse_literal("null"); !literal) return std::unexpected(std::move(literal.error()));
      return nlohmann::json(nullptr);
    case Token::Boolean: {
      auto value = read_bool();
      if (!value) return std::unexpected(std::move(value.error()));
      return nlohmann::json(*value);
    }
    case Token::Number: {
      auto number = parse_number();
      if (!number) return std::unexpected(std::move(number.error()));
      switch (number->kind) {
        case Number::Kind::Unsigned: return nlohmann::json(number->unsigned_value);
        case Number::Kind::Negative: return nlohmann::json(number->negative_value);
        case Number::Kind::Float: return nlohmann::json(number->float_value);
      }
      return nlohmann::json(nullptr);
    }
    case Token::String: {
      std::string text;
      if (auto string = parse_string(&text); !string) return std::unexpected(std::move(string.error()));
      return nlohmann::json(std::move(text));
    }
    case Token::Array: {
      if (auto begun = enter_container(); !begun) return std::unexpected(std::move(begun.error()));
      nlohmann::json array = nlohmann::json::array();
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return array;
        auto element = read_any_value();
        if (!element) return element;
        array.push_back(std::move(*element));
      }
    }
    case Token::Object: {
      if (auto begun = enter_container(); !begun) return std::unexpected(std::move(begun.error()));
      nlohmann::json object = nlohmann::json::object();
      std::string key;
      while (true) {
        key.clear();
        auto more = advance_key(&key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return object;
        auto member = read_any_value();
        if (!member) return member;
        object[key] = std::move(*member);  // a repeated key keeps its last value
      }
    }
  }
  return nlohmann::json(nullptr);
}

Read<void> Reader::finish() {
  skip_white_space();
  if (!at_end()) return std::unexpected(peek_error(TRAILING_CHARACTERS));
  return {};
}

}  // namespace dunmarra::json
