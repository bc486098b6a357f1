#pragma once
// The strict JSON reader behind every typed record the launcher reads (launcher.json, the
// installation index, the manifest, page arguments).
//
// It reads straight from the text (no document tree), so a 100,000-entry index costs no more memory
// than its records. It is stricter than a general JSON library in the ways our files need: no byte
// order mark, valid UTF-8 only, exact unsigned 64-bit integers, a nesting limit, and failure messages
// that name what was found, what was expected and where. Every message ends " at line L column C":
//
//   type and record messages:
//     invalid type: string "x", expected u64 at line 3 column 14
//     invalid value: integer `4294967296`, expected u32 at line 1 column 12
//     invalid value: integer `-5`, expected u64 at line 1 column 2
//     invalid length 2, expected struct ServerInfo with 4 elements at line 1 column 20
//     duplicate field `channel` at line 1 column 30
//     missing field `sha256` at line 4 column 5
//   syntax messages:
//     expected value / expected ident / expected `:` / expected `,` or `]` / expected `,` or `}`
//     key must be a string / trailing comma / trailing characters
//     EOF while parsing a value / a list / an object / a string
//     invalid number / number out of range / invalid escape / invalid unicode code point
//     control character (\u0000-\u001F) found while parsing a string
//     lone leading surrogate in hex escape / unexpected end of hex escape
//     recursion limit exceeded
//
// Lines count from 1; columns count bytes from 1, and point at the last byte read when the failure
// was found (column 0 when nothing of the line was read): a syntax fault points at the offending
// byte, an invalid type at the end of the scalar found (or at the bracket of a sequence or map), a
// duplicate field at the closing quote of its key, a missing field or a short array at the closing
// bracket. What was found is written as: null, boolean `true`, integer `5`, integer `-5`, floating
// point `1.5`, string "text" (debug-quoted, clipped to QUOTED_STRING_MAX_CHARACTERS characters and
// "…"), sequence (an array), map (an object). Integers beyond
// the 64-bit ranges count as floating point ("floating point `1.8446744073709552e19`"); numbers too
// large for a double fail with "number out of range" unless they are only skipped.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dunmarra::json {

// A reader failure: the complete message, position included.
struct ReadError {
  std::string message;
};

template <typename T>
using Read = std::expected<T, ReadError>;

enum class Token { Null, Boolean, Number, String, Array, Object, End };

class Reader {
 public:
  static constexpr std::size_t DEFAULT_MAX_DEPTH = 128;
  // A string found where another type belongs is quoted at most this long in the message: the
  // message reaches a log line and the page, and the string may be megabytes from a server.
  static constexpr std::size_t QUOTED_STRING_MAX_CHARACTERS = 100;

  // Reads `text`, which must outlive the reader; at most `max_depth` arrays and objects may nest.
  explicit Reader(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

  // What the next value is, after skipping white space (space, TAB, LF, CR). End at the end of the
  // text. A byte that cannot start a value fails with "expected value".
  Read<Token> peek();

  // Scalars. Each fails with the invalid-type message naming `expected` when the next value is of
  // another type (the expected texts: "a string", "a boolean", "u64", "u32", "unit" for null).
  Read<std::string> read_string();
  Read<bool> read_bool();
  Read<std::uint64_t> read_u64();  // JSON integers only: no fraction, exponent or minus sign
  Read<std::uint32_t> read_u32();
  // JSON integers from -2^31 to 2^31-1; a larger magnitude is an invalid value, as for u32.
  Read<std::int32_t> read_i32();
  Read<void> read_null();
  // null gives nullopt; otherwise as read_string / read_u32.
  Read<std::optional<std::string>> read_optional_string();
  Read<std::optional<std::uint32_t>> read_optional_u32();

  // Arrays: call begin_array, then next_element before every element (false after the last one,
  // having consumed ']'); each element must be read or skipped before the next call.
  // `expected` names the caller's type in the invalid-type message ("a sequence", "struct X").
  Read<void> begin_array(std::string_view expected = "a sequence");
  Read<bool> next_element();

  // Objects: begin_object, then next_key before every member (nullopt after the last one, having
  // consumed '}'); read or skip the member's value before the next call.
  Read<void> begin_object(std::string_view expected = "a map");
  Read<std::optional<std::string>> next_key();

  // Skips one complete value of any type (checked as strictly as any other).
  Read<void> skip_value();

  // Reads one complete value of any type as a generic JSON value (objects keep the last of a
  // repeated key).
  Read<nlohmann::json> read_any();

  // After the top-level value: only white space may follow ("trailing characters" otherwise).
  Read<void> finish();

  // Messages at the reader's current position, for the record helpers below and for callers with
  // rules of their own.
  ReadError error(std::string_view message) const;  // appends " at line L column C"
  // "invalid type: {found}, expected {expected}" for the next value (a scalar is consumed; of a
  // sequence or map only the opening bracket). A value that is itself malformed gives its own
  // syntax message instead.
  ReadError invalid_type(std::string_view expected);

  // Byte offset of the next unread byte (callers slice out the raw text of a value with it: after
  // peek() it is the first byte of the value, after skip_value() the byte just past it).
  std::size_t offset() const { return offset_; }
  // Bytes of the text not read yet (a size hint for callers collecting long arrays).
  std::size_t remaining() const { return text_.size() - offset_; }

 private:
  // A JSON number as the grammar classifies it: non-negative integers up to 2^64-1 stay exact,
  // negative integers down to -2^63 too; everything else (fractions, exponents, -0, larger
  // magnitudes) is floating point.
  struct Number {
    enum class Kind { Unsigned, Negative, Float } kind;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
  };

  // The error at the byte after the last one read (that byte was looked at but not consumed).
  ReadError peek_error(std::string_view message) const;
  ReadError error_at(std::size_t end, std::string_view message) const;
  bool at_end() const { return offset_ >= text_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(text_[offset_]); }
  void skip_white_space();
  // Skips white space and, right after a key, the ':' that separates it from its value.
  Read<void> prepare_value();
  Read<void> parse_literal(std::string_view word);
  Read<void> scan_number(bool& is_integer);
  Read<Number> parse_number();
  // Reads a string (the reader stands on its opening quote), appending its decoded text to `out`
  // unless `out` is null (skipping).
  Read<void> parse_string(std::string* out);
  Read<void> parse_escape(std::string* out);
  Read<std::uint16_t> parse_hex4();
  Read<void> enter_container();
  // next_key's work; `key` may be null when the caller skips the member.
  Read<bool> advance_key(std::string* key);
  // A JSON integer of either sign, exact; a number the grammar takes as floating point (a fraction,
  // an exponent, -0, a larger magnitude) is an invalid type for `expected`.
  Read<Number> read_integer(std::string_view expected);
  // "invalid value: integer `n`, expected {expected}" for an integer the caller's type cannot hold.
  ReadError out_of_range(const Number& number, std::string_view expected) const;
  // A non-negative integer up to `max`.
  Read<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max);

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  bool fresh_container_ = false;  // begin_array/begin_object ran; no element or key read yet
  bool colon_pending_ = false;    // a key was read; its ':' comes before the value
};

// One field of a record read by read_record.
enum class Presence {
  Required,   // must be present in both forms
  Optional,   // may be left out of the object form (null allowed by its reader); must stand in the array form
  Defaulted,  // may be left out of the object form and, at the end, of the array form
};

struct Field {
  std::string_view key;
  Presence presence;
  // Reads the field's value from the reader into the caller's record.
  std::function<Read<void>(Reader&)> read;
};

// Field readers for the common value types: each reads one value into `target`, which must outlive
// the read_record call.
std::function<Read<void>(Reader&)> store_into(std::string& target);
std::function<Read<void>(Reader&)> store_into(std::optional<std::string>& target);  // null → nullopt
std::function<Read<void>(Reader&)> store_into(bool& target);
std::function<Read<void>(Reader&)> store_into(std::uint64_t& target);
std::function<Read<void>(Reader&)> store_into(std::uint32_t& target);
std::function<Read<void>(Reader&)> store_into(std::int32_t& target);
std::function<Read<void>(Reader&)> store_into(std::optional<std::uint32_t>& target);  // null → nullopt

// Reads a record named `struct_name` in object or array form:
// - object form: keys matched byte for byte; unknown keys skipped whatever their value; a field key
//   given twice fails with "duplicate field `k`"; a missing Required field (the first in declared
//   order) fails with "missing field `k`" at the closing brace;
// - array form: values in declared order; the array may end early only where every remaining field
//   is Defaulted; otherwise, and for more values than fields, it fails with
//   "invalid length N, expected struct {struct_name} with {fields} elements" (N = the number of
//   values the array holds), at its closing bracket;
// - any other JSON type fails with "invalid type: …, expected struct {struct_name}".
// Which fields of a record were present, by their place in the record's field list. Kept in one
// word, so reading a record allocates nothing for it; a record has at most MAX_FIELDS fields.
class PresentFields {
 public:
  static constexpr std::size_t MAX_FIELDS = 64;

  explicit PresentFields(std::size_t count) : count_(count) {}
  bool operator[](std::size_t index) const { return (bits_ >> index) & 1u; }
  void set(std::size_t index) { bits_ |= std::uint64_t{1} << index; }
  std::size_t size() const { return count_; }
  std::vector<bool> to_vector() const;

 private:
  std::uint64_t bits_ = 0;
  std::size_t count_;
};

// Returns which fields were present (same order as `fields`). More than PresentFields::MAX_FIELDS
// fields is a programming error (std::length_error).
Read<PresentFields> read_record(Reader& reader, std::string_view struct_name, std::span<const Field> fields);

// Parses a whole document with `read_value` and then requires the end of the text.
template <typename T>
Read<T> read_document(std::string_view text, const std::function<Read<T>(Reader&)>& read_value) {
  Reader reader(text);
  auto value = read_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace dunmarra::json
