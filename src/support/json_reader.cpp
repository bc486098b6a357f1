/*
 * Implements the pull-style reader declared in json_reader.h: a caller calls peek to learn the
 * next value's kind, then one typed read, or begin_array/next_element, begin_object/next_key,
 * skip_value or read_any, and ends with finish. All of these advance one shared offset_ into the
 * text. line_ and line_start_ are kept only to place messages, and depth_ enforces the nesting
 * limit. fresh_container_ tells the next element or key call that no comma is due yet.
 * colon_pending_ makes the next peek consume the ':' after a key. Type mismatches go through
 * invalid_type, which consumes the value it names so the column points at its end.
 */
#include "support/json_reader.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_messages.h"
#include "support/text.h"

namespace dunmarra::json {

namespace {

// A floating point value as it appears in messages: shortest round-trip digits, always with a
// point or an exponent so that it reads as a float ("1.0", "1.5", "1e300").
std::string describe_float(double value) {
  // fmt's "{}" gives the shortest round-trip digits. 1e300 comes out as "1e+300" and becomes
  // "1e300", and 1.0 comes out as "1" and becomes "1.0".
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
  // `end` is one past the last byte read, so end - line_start_ counts bytes from 1. If a line is
  // "abc" and the failure is found after reading 'b', end is line_start_ + 2 and the column is 2.
  // If nothing of the line was read, the column is 0.
  return ReadError{fmt::format("{} at line {} column {}", message, line_, end - line_start_)};
}

ReadError Reader::error(std::string_view message) const { return error_at(offset_, message); }

ReadError Reader::peek_error(std::string_view message) const {
  // Counting the byte looked at but not consumed puts the column on it. At the end of the text the
  // column is clipped to the last byte.
  return error_at(std::min(offset_ + 1, text_.size()), message);
}

ReadError Reader::invalid_type(std::string_view expected) {
  auto token = peek();
  // A syntax failure in peek is returned unchanged instead of a type message.
  if (!token) return token.error();
  std::string found;
  switch (*token) {
    case Token::End:
      return peek_error(EOF_VALUE);
    case Token::Null:
      // Consuming the literal moves the column to its end, and a malformed literal such as "nul"
      // gives its own EOF message instead.
      if (auto literal = parse_literal("null"); !literal) return literal.error();
      found = "null";
      break;
    case Token::Boolean: {
      // Read before parse_literal moves the offset.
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
      found = "string " + debug_quote_clipped(text, QUOTED_STRING_MAX_CHARACTERS);
      break;
    }
    // Of a container only the bracket is consumed, so the column points at it.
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
    // line_start_ is the byte after the newline, so that byte is column 1 of the next line; a CR
    // alone does not start a line.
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
  // colon_pending_ is set only by advance_key, so the ':' is checked once, on the first peek of
  // the member's value.
  if (!colon_pending_) return {};
  if (at_end()) return std::unexpected(peek_error(EOF_OBJECT));
  if (current() != ':') return std::unexpected(peek_error(EXPECTED_COLON));
  ++offset_;
  colon_pending_ = false;
  skip_white_space();
  return {};
}

// peek consumes nothing beyond white space and a pending colon, so calling it again before a read
// changes nothing.
Read<Token> Reader::peek() {
  if (auto ready = prepare_value(); !ready) return std::unexpected(std::move(ready.error()));
  if (at_end()) return Token::End;
  switch (current()) {
    case 'n': return Token::Null;
    case 't': case 'f': return Token::Boolean;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    // Only a minus sign or a digit can start a number; '+' and '.' fail as "expected value".
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return Token::Number;
    default:
      return std::unexpected(peek_error(EXPECTED_VALUE));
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
  // Taken before parse_literal advances past the letter.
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

Read<Reader::Number> Reader::read_integer(std::string_view expected) {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token != Token::Number) return std::unexpected(invalid_type(expected));
  auto number = parse_number();
  if (!number) return std::unexpected(std::move(number.error()));
  // Fractions, exponents, -0 and integers beyond the 64-bit ranges are type errors. For example
  // 1.5 read as a u32 gives "invalid type: floating point `1.5`, expected u32".
  if (number->kind == Number::Kind::Float) {
    return std::unexpected(error(
        fmt::format("invalid type: floating point `{}`, expected {}", describe_float(number->float_value), expected)));
  }
  return number;
}

ReadError Reader::out_of_range(const Number& number, std::string_view expected) const {
  if (number.kind == Number::Kind::Negative) {
    return error(fmt::format("invalid value: integer `{}`, expected {}", number.negative_value, expected));
  }
  return error(fmt::format("invalid value: integer `{}`, expected {}", number.unsigned_value, expected));
}

Read<std::uint64_t> Reader::read_unsigned(std::string_view expected, std::uint64_t max) {
  auto number = read_integer(expected);
  if (!number) return std::unexpected(std::move(number.error()));
  // A negative integer is an invalid value rather than an invalid type: -5 gives "invalid value:
  // integer `-5`, expected u64".
  if (number->kind == Number::Kind::Negative || number->unsigned_value > max) {
    return std::unexpected(out_of_range(*number, expected));
  }
  return number->unsigned_value;
}

Read<std::uint64_t> Reader::read_u64() { return read_unsigned("u64", std::numeric_limits<std::uint64_t>::max()); }

Read<std::uint32_t> Reader::read_u32() {
  auto value = read_unsigned("u32", std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::unexpected(std::move(value.error()));
  // The bound checked in read_unsigned makes this narrowing cast exact.
  return static_cast<std::uint32_t>(*value);
}

Read<std::int32_t> Reader::read_i32() {
  constexpr std::string_view expected = "i32";
  auto number = read_integer(expected);
  if (!number) return std::unexpected(std::move(number.error()));
  // Both signs are bounded separately: -2147483649 and 2147483648 are out of range, while
  // -2147483648 and 2147483647 pass.
  const bool in_range = number->kind == Number::Kind::Negative
                            ? number->negative_value >= std::numeric_limits<std::int32_t>::min()
                            : number->unsigned_value <= std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  if (!in_range) return std::unexpected(out_of_range(*number, expected));
  return number->kind == Number::Kind::Negative ? static_cast<std::int32_t>(number->negative_value)
                                                : static_cast<std::int32_t>(number->unsigned_value);
}

// null gives nullopt; anything else is read by `read_value`.
template <typename T>
static Read<std::optional<T>> read_nullable(Reader& reader, Read<T> (Reader::*read_value)()) {
  // The typed reader peeks again, which changes nothing because white space and any colon were
  // already consumed here.
  auto token = reader.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == Token::Null) {
    if (auto null = reader.read_null(); !null) return std::unexpected(std::move(null.error()));
    return std::nullopt;
  }
  auto value = (reader.*read_value)();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

Read<std::optional<std::string>> Reader::read_optional_string() { return read_nullable(*this, &Reader::read_string); }

Read<std::optional<std::uint32_t>> Reader::read_optional_u32() { return read_nullable(*this, &Reader::read_u32); }

// ---- arrays and objects

Read<void> Reader::enter_container() {
  // The limit is checked before the bracket is consumed, so with the default of 128 the 129th
  // nested bracket is the one reported.
  if (depth_ >= max_depth_) return std::unexpected(peek_error(RECURSION_LIMIT));
  ++offset_;
  ++depth_;
  // A single flag is enough: the outer container has already cleared it before reading the element
  // that opens an inner one.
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
    // The first element needs no comma, and a ']' here is an empty array. Whether the element is a
    // valid value is left to the following read.
    if (current() != ']') return true;
  } else {
    if (at_end()) return std::unexpected(peek_error(EOF_LIST));
    if (current() == ',') {
      ++offset_;
      skip_white_space();
      if (at_end()) return std::unexpected(peek_error(EOF_VALUE));
      // "[1,]" is rejected here, with the column on the ']'.
      if (current() == ']') return std::unexpected(peek_error(TRAILING_COMMA));
      return true;
    }
    if (current() != ']') return std::unexpected(peek_error(EXPECTED_LIST_COMMA));
  }
  // This matches the ++depth_ in enter_container.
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
  // Reached both for an empty object and after a member's comma-free end.
  if (current() == '}') {
    ++offset_;
    --depth_;
    return false;
  }
  // For example {1:2} fails here, with the column on the '1'.
  if (current() != '"') return std::unexpected(peek_error(KEY_MUST_BE_STRING));
  if (auto string = parse_string(key); !string) return std::unexpected(std::move(string.error()));
  // The reader now stands just past the key's closing quote; the ':' is checked by the next peek.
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
  // Containers are skipped through enter_container, so the depth limit also bounds the recursion
  // of skipped values.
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
      // Only the grammar is checked, so "1e400" passes here although parse_number would reject it.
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

Read<nlohmann::json> Reader::read_any() {
  auto token = peek();
  if (!token) return std::unexpected(std::move(token.error()));
  switch (*token) {
    case Token::End:
      return std::unexpected(peek_error(EOF_VALUE));
    case Token::Null:
      if (auto literal = parse_literal("null"); !literal) return std::unexpected(std::move(literal.error()));
      return nlohmann::json(nullptr);
    case Token::Boolean: {
      // read_bool peeks again, which changes nothing after this peek.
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
        // next_element has consumed the ']' and restored the depth.
        if (!*more) return array;
        auto element = read_any();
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
        auto member = read_any();
        // A nested failure is returned as it is, with its own position.
        if (!member) return member;
        object[key] = std::move(*member);  // a repeated key keeps its last value
      }
    }
  }
  return nlohmann::json(nullptr);
}

Read<void> Reader::finish() {
  skip_white_space();
  // Anything other than white space after the top-level value fails, for example "{} x".
  if (!at_end()) return std::unexpected(peek_error(TRAILING_CHARACTERS));
  return {};
}

}  // namespace dunmarra::json
