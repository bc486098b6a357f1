/*
 * Tests json::Reader, a pull parser that reads one value at a time and reports each fault as a
 * message with a line and a column. Whole documents go through read_any or skip_value, followed by
 * finish. Typed reads such as read_u64, read_string and read_optional_* check the type they find.
 * read_record takes a table of Field entries and fills a struct from either an object keyed by
 * name or an array in field order. read_document wraps one read and then requires that only white
 * space follows, and every case pins the exact message text and position.
 */
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dunmarra::json {
namespace {

// Parses a whole document as a generic value and gives the failure message, or "" on success.
std::string any_failure(std::string_view text, std::size_t max_depth = Reader::DEFAULT_MAX_DEPTH) {
  // finish runs only after a successful read, and it fails on anything but white space after the
  // value.
  Reader reader(text, max_depth);
  auto value = reader.read_any();
  if (!value) return value.error().message;
  if (auto end = reader.finish(); !end) return end.error().message;
  return "";
}

// name becomes the test-name suffix, and message is the exact expected error text.
struct MessageCase {
  const char* name;
  std::string text;
  std::string message;
};

// gtest builds each instantiated case's name from its name field, so those names must use only
// test-name characters.
std::string case_name(const testing::TestParamInfo<MessageCase>& info) { return info.param.name; }

class SyntaxFailure : public testing::TestWithParam<MessageCase> {};

TEST_P(SyntaxFailure, names_the_fault_and_its_position) {
  EXPECT_EQ(any_failure(GetParam().text), GetParam().message);
  // Skipping checks exactly as strictly as reading.
  Reader reader(GetParam().text);
  auto skipped = reader.skip_value();
  std::string message = skipped ? "" : skipped.error().message;
  if (skipped) {
    if (auto end = reader.finish(); !end) message = end.error().message;
  }
  // For the out-of-range number the skip result is not compared, so skipping is not held to the
  // range fault that reading reports.
  if (std::string_view(GetParam().name) != "number_too_large") {
    EXPECT_EQ(message, GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SyntaxFailure,
    testing::Values(
        MessageCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        MessageCase{"only_white_space", " \t\r", "EOF while parsing a value at line 1 column 3"},
        MessageCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        MessageCase{"stray_letter", "x", "expected value at line 1 column 1"},
        MessageCase{"comment", "/* c */ 1", "expected value at line 1 column 1"},
        MessageCase{"nan", "NaN", "expected value at line 1 column 1"},
        MessageCase{"plus_sign", "+1", "expected value at line 1 column 1"},
        MessageCase{"bare_fraction", ".5", "expected value at line 1 column 1"},
        MessageCase{"single_quotes", "['a']", "expected value at line 1 column 2"},
        MessageCase{"second_value", "1 x", "trailing characters at line 1 column 3"},
        MessageCase{"second_object_on_next_line", "{}\n{}", "trailing characters at line 2 column 1"},
        MessageCase{"array_trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        MessageCase{"object_trailing_comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
        MessageCase{"array_missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        MessageCase{"leading_comma", "[,1]", "expected value at line 1 column 2"},
        MessageCase{"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        MessageCase{"missing_colon_second_line", "{\"a\":1,\n\"b\" 2}", "expected `:` at line 2 column 5"},
        MessageCase{"object_missing_comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        MessageCase{"number_key", "{1:2}", "key must be a string at line 1 column 2"},
        MessageCase{"open_array", "[", "EOF while parsing a list at line 1 column 1"},
        MessageCase{"open_array_after_element", "[1", "EOF while parsing a list at line 1 column 2"},
        MessageCase{"open_object", "{", "EOF while parsing an object at line 1 column 1"},
        MessageCase{"key_without_colon", R"({"a")", "EOF while parsing an object at line 1 column 4"},
        MessageCase{"key_without_value", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        MessageCase{"after_comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        MessageCase{"open_string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
        MessageCase{"cut_literal", "tru", "EOF while parsing a value at line 1 column 3"},
        MessageCase{"wrong_literal", "trux", "expected ident at line 1 column 4"},
        MessageCase{"capital_literal", "[nulL]", "expected ident at line 1 column 5"},
        MessageCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        MessageCase{"negative_leading_zero", "-01", "invalid number at line 1 column 3"},
        MessageCase{"lone_minus", "-", "EOF while parsing a value at line 1 column 1"},
        MessageCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        MessageCase{"point_without_digits", "1.", "EOF while parsing a value at line 1 column 2"},
        MessageCase{"point_then_exponent", "1.e5", "invalid number at line 1 column 3"},
        MessageCase{"exponent_without_digits", "1e+", "EOF while parsing a value at line 1 column 3"},
        MessageCase{"exponent_letter", "[1ex]", "invalid number at line 1 column 4"},
        MessageCase{"number_too_large", "1e400", "number out of range at line 1 column 5"},
        MessageCase{"unknown_escape", R"("a\x")", "invalid escape at line 1 column 4"},
        MessageCase{"bad_hex_digit", R"("\u12G4")", "invalid escape at line 1 column 6"},
        MessageCase{"cut_hex_escape", R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        MessageCase{"lone_leading_surrogate", R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        MessageCase{"lone_trailing_surrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        MessageCase{"surrogate_then_other_escape", R"("\uD800\u0041")",
                    "lone leading surrogate in hex escape at line 1 column 13"},
        MessageCase{"raw_tab", "\"a\tb\"",
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        MessageCase{"raw_line_feed", "\"a\nb\"",
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        MessageCase{"invalid_byte", "\"a\xFF" "b\"", "invalid unicode code point at line 1 column 3"},
        MessageCase{"encoded_surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        MessageCase{"overlong_slash", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        MessageCase{"cut_sequence", "\"\xE6\x97\"", "invalid unicode code point at line 1 column 2"},
        MessageCase{"invalid_byte_in_key", "{\"\x80\":1}", "invalid unicode code point at line 1 column 3"}),
    case_name);

// The generic value keeps the later of two equal keys, and dump prints keys in name order, so "a"
// comes before "b" and b holds 2.
TEST(ReadAny, builds_the_value_with_the_last_of_a_repeated_key) {
  Reader reader(R"( {"b":1, "a":[true,null,-5,1.5,"x",{}], "b":2} )");
  auto value = reader.read_any();
  ASSERT_TRUE(value) << value.error().message;
  ASSERT_TRUE(reader.finish());
  EXPECT_EQ(value->dump(), R"({"a":[true,null,-5,1.5,"x",{}],"b":2})");
}

// Integers stay exact at both 64-bit edges: the unsigned maximum reads as unsigned and the signed
// minimum as signed. One past the unsigned maximum becomes a floating value instead of failing.
TEST(ReadAny, keeps_integers_exact_and_decodes_escapes) {
  Reader unsigned_max("18446744073709551615");
  auto big = unsigned_max.read_any();
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_number_unsigned());
  EXPECT_EQ(big->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  Reader signed_min("-9223372036854775808");
  auto small = signed_min.read_any();
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->is_number_integer());
  EXPECT_EQ(small->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  Reader beyond("18446744073709551616");
  auto floating = beyond.read_any();
  ASSERT_TRUE(floating);
  EXPECT_TRUE(floating->is_number_float());

  // Escapes decode to UTF-8, including a surrogate pair and the escaped slash, and raw UTF-8 after
  // them passes through unchanged.
  Reader escapes(R"("\u00e9\uD83D\uDE00\/\b\f\n\r\t\"\\ caf)" "\xC3\xA9\"");
  auto text = escapes.read_any();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\ caf\xC3\xA9");

  // Exponents below the double range underflow to a signed zero rather than failing as 1e400 does,
  // and 0.5e1 reads as 5.0.
  Reader tiny("[1e-400, -1E-400, 0.5e1]");
  auto numbers = tiny.read_any();
  ASSERT_TRUE(numbers) << numbers.error().message;
  EXPECT_EQ(numbers->dump(), "[0.0,-0.0,5.0]");
}

// The default limit allows 128 nested levels, so the 129th opening bracket fails at column 129.
// With a limit of 2, the outer object, the inner object and the array make three levels, and the
// error lands on the bracket at column 11.
TEST(NestingLimit, allows_the_limit_and_refuses_one_more) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(any_failure(nested(128)), "");
  EXPECT_EQ(any_failure(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(any_failure(R"({"a":{"b":[]}})", 2), "recursion limit exceeded at line 1 column 11");

  // skip_value enforces the same depth limit, so a skipped value can nest no deeper than a read
  // one.
  const std::string too_deep = nested(129);
  Reader skipping(too_deep);
  auto skipped = skipping.skip_value();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 column 129");
}

// ---- typed scalars

struct ScalarCase {
  const char* name;
  std::string text;
  std::string message;
};

// Runs one read on a fresh Reader without calling finish, so only the first value's fault shows;
// success gives "".
template <typename Read>
std::string scalar_failure(std::string_view text, Read read) {
  Reader reader(text);
  auto value = read(reader);
  return value ? "" : value.error().message;
}

TEST(ReadU64, is_exact_to_the_largest_value_and_refuses_the_next) {
  Reader largest("18446744073709551615");
  auto value = largest.read_u64();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::numeric_limits<std::uint64_t>::max());

  // One past the maximum and -0 are reported as floating point values. A negative integer is a
  // value fault, not a type fault. The column is where the rejected value ends, so "1.5" gives
  // column 3.
  const std::array<ScalarCase, 7> failures{{
      {"one_more", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"negative", "-5", "invalid value: integer `-5`, expected u64 at line 1 column 2"},
      {"negative_zero", "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"fraction", "1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"exponent", "1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"string", R"("5")", R"(invalid type: string "5", expected u64 at line 1 column 3)"},
      {"array", "[5]", "invalid type: sequence, expected u64 at line 1 column 1"},
  }};
  for (const auto& failure : failures) {
    EXPECT_EQ(scalar_failure(failure.text, [](Reader& reader) { return reader.read_u64(); }), failure.message)
        << failure.name;
  }
}

TEST(ReadU32, refuses_values_beyond_32_bits) {
  Reader largest("4294967295");
  auto value = largest.read_u32();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 4294967295u);
  EXPECT_EQ(scalar_failure("4294967296", [](Reader& reader) { return reader.read_u32(); }),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(scalar_failure("\n  true", [](Reader& reader) { return reader.read_u32(); }),
            "invalid type: boolean `true`, expected u32 at line 2 column 6");
}

// Both ends of the int32 range read exactly, and one beyond either end is a value fault that names
// i32.
TEST(ReadI32, takes_both_signs_and_refuses_values_beyond_32_bits) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::int32_t>>{
           {"-2147483648", -2147483648}, {"2147483647", 2147483647}, {"-1", -1}, {"0", 0}}) {
    Reader reader(text);
    auto value = reader.read_i32();
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
  }
  const auto i32 = [](Reader& reader) { return reader.read_i32(); };
  EXPECT_EQ(scalar_failure("2147483648", i32), "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(scalar_failure("-2147483649", i32),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(scalar_failure("-1.5", i32), "invalid type: floating point `-1.5`, expected i32 at line 1 column 4");
  EXPECT_EQ(scalar_failure("null", i32), "invalid type: null, expected i32 at line 1 column 4");
}

// null and containers are named without a quote, booleans and numbers are quoted in backticks, and
// strings are quoted in double quotes; read_null calls the type it expects unit.
TEST(ReadScalars, name_what_was_found_and_what_was_expected) {
  const auto string = [](Reader& reader) { return reader.read_string(); };
  EXPECT_EQ(scalar_failure("null", string), "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(scalar_failure("false", string), "invalid type: boolean `false`, expected a string at line 1 column 5");
  EXPECT_EQ(scalar_failure("-7", string), "invalid type: integer `-7`, expected a string at line 1 column 2");
  EXPECT_EQ(scalar_failure("{}", string), "invalid type: map, expected a string at line 1 column 1");
  const auto boolean = [](Reader& reader) { return reader.read_bool(); };
  EXPECT_EQ(scalar_failure("1", boolean), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(scalar_failure(R"("a\tb\u0301")", boolean),
            R"(invalid type: string "a\tb\u{301}", expected a boolean at line 1 column 12)");
  EXPECT_EQ(scalar_failure("0", [](Reader& reader) { return reader.read_null(); }),
            "invalid type: integer `0`, expected unit at line 1 column 1");
  // A malformed value reports its own fault rather than a type mismatch.
  EXPECT_EQ(scalar_failure("nul", string), "EOF while parsing a value at line 1 column 3");
  // An empty document fails as EOF at column 0, before any type check.
  EXPECT_EQ(scalar_failure("", string), "EOF while parsing a value at line 1 column 0");
}

// A string from a server may be megabytes long; its message goes to the log and the page, so the
// quote stops at QUOTED_STRING_MAX_CHARACTERS characters (not bytes) and says that it stopped.
TEST(ReadScalars, quote_a_long_string_clipped) {
  const auto boolean = [](Reader& reader) { return reader.read_bool(); };
  const std::size_t limit = Reader::QUOTED_STRING_MAX_CHARACTERS;
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t index = 0; index < times; ++index) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string text;    // the string's content in the document
    std::string quoted;  // how the message quotes it
  };
  // Each case over the limit keeps exactly limit characters and puts the ellipsis after the
  // closing quote. The two-byte case shows that the cut counts characters, so no multi-byte
  // sequence is split.
  const Case cases[] = {
      {"at the limit", repeat("a", limit), '"' + repeat("a", limit) + '"'},
      {"one character more", repeat("a", limit + 1), '"' + repeat("a", limit) + "\"\u2026"},
      {"3 MiB", repeat("a", 3 << 20), '"' + repeat("a", limit) + "\"\u2026"},
      {"two-byte characters count once", repeat("\u00e9", limit + 1), '"' + repeat("\u00e9", limit) + "\"\u2026"},
  };
  for (const Case& c : cases) {
    const std::string document = '"' + c.text + '"';
    // The expected column is the document's byte length, so columns count bytes. The two-byte case
    // ends at 2 × (limit + 1) + 2.
    EXPECT_EQ(scalar_failure(document, boolean),
              "invalid type: string " + c.quoted + ", expected a boolean at line 1 column " +
                  std::to_string(document.size()))
        << c.name;
  }
}

// Optional reads turn null into nullopt and otherwise do the plain typed read, so a wrong non-null
// type gives the plain read's message. next_element gives false at the closing bracket, after
// which finish succeeds.
TEST(ReadOptional, reads_null_as_none_and_otherwise_the_type) {
  Reader text(R"([null, "x", null, 7])");
  ASSERT_TRUE(text.begin_array());
  ASSERT_TRUE(*text.next_element());
  EXPECT_EQ(*text.read_optional_string(), std::nullopt);
  ASSERT_TRUE(*text.next_element());
  EXPECT_EQ(*text.read_optional_string(), "x");
  ASSERT_TRUE(*text.next_element());
  EXPECT_EQ(*text.read_optional_u32(), std::nullopt);
  ASSERT_TRUE(*text.next_element());
  EXPECT_EQ(*text.read_optional_u32(), 7u);
  EXPECT_FALSE(*text.next_element());
  EXPECT_TRUE(text.finish());

  EXPECT_EQ(scalar_failure("5", [](Reader& reader) { return reader.read_optional_string(); }),
            "invalid type: integer `5`, expected a string at line 1 column 1");
  EXPECT_EQ(scalar_failure(R"("5")", [](Reader& reader) { return reader.read_optional_u32(); }),
            R"(invalid type: string "5", expected u32 at line 1 column 3)");
}

// ---- records

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> note;
  bool flag = false;
};

// present says, in field-table order, which fields the document supplied.
struct SampleRead {
  Sample sample;
  std::vector<bool> present;
};

// Each Field pairs a key with a Presence rule and a store action. Required fields must appear,
// Optional ones take null as none, and Defaulted ones keep the struct's initial value when absent
// but refuse null. read_record returns the present set, turned here into a vector in table order.
Read<SampleRead> read_sample(Reader& reader) {
  SampleRead result;
  const std::array<Field, 4> fields{{
      {"name", Presence::Required, store_into(result.sample.name)},
      {"size", Presence::Required, store_into(result.sample.size)},
      {"note", Presence::Optional, store_into(result.sample.note)},
      {"flag", Presence::Defaulted, store_into(result.sample.flag)},
  }};
  auto present = read_record(reader, "Sample", fields);
  // The error is passed on unchanged, so its message and position are the ones the inner read
  // produced.
  if (!present) return std::unexpected(std::move(present.error()));
  result.present = present->to_vector();
  return result;
}

Read<SampleRead> read_sample_document(std::string_view text) {
  return read_document<SampleRead>(text, read_sample);
}

// Keys match case-sensitively, and unknown keys are skipped, even one whose value holds 1e999,
// which read_any would refuse. An explicit null for note still counts as present.
TEST(ReadRecord, reads_the_object_form_skipping_unknown_keys) {
  auto read = read_sample_document(
      R"({"size":3, "Name":"ignored", "extra":{"x":[1,{"y":null}],"z":1e999}, "name":"a", "note":null, "flag":true})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->sample.name, "a");
  EXPECT_EQ(read->sample.size, 3u);
  EXPECT_EQ(read->sample.note, std::nullopt);
  EXPECT_TRUE(read->sample.flag);
  EXPECT_EQ(read->present, (std::vector<bool>{true, true, true, true}));

  auto minimal = read_sample_document(R"({"name":"b","size":0})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->present, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(minimal->sample.flag);
}

// In array form, elements fill fields in table order, and only trailing Defaulted fields may be
// left out. The Optional note still needs an element, here null, so present marks it true and flag
// false.
TEST(ReadRecord, reads_the_array_form_with_trailing_defaults) {
  auto full = read_sample_document(R"(["a", 5, "n", true])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->sample.note, "n");
  EXPECT_TRUE(full->sample.flag);

  auto short_form = read_sample_document(R"(["a", 5, null])");
  ASSERT_TRUE(short_form) << short_form.error().message;
  EXPECT_EQ(short_form->sample.size, 5u);
  EXPECT_EQ(short_form->present, (std::vector<bool>{true, true, true, false}));
}

class RecordFailure : public testing::TestWithParam<MessageCase> {};

TEST_P(RecordFailure, gives_the_record_message) {
  auto read = read_sample_document(GetParam().text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, GetParam().message);
}

// A missing field is reported at the record's closing brace and names the first missing field in
// table order. A duplicate is caught at the end of the repeated key, column 18, before its value
// is read. Array length faults give the count found against the table size, at the closing
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Documents, RecordFailure,
    testing::Values(
        MessageCase{"string", R"("x")", R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
        MessageCase{"integer", "5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        MessageCase{"null", "null", "invalid type: null, expected struct Sample at line 1 column 4"},
        MessageCase{"duplicate_field", R"({"name":"a","name":"b","size":1})",
                    "duplicate field `name` at line 1 column 18"},
        MessageCase{"missing_second_field", R"({"name":"a"})", "missing field `size` at line 1 column 12"},
        MessageCase{"missing_first_in_declared_order", "{\n}", "missing field `name` at line 2 column 1"},
        MessageCase{"key_in_other_case", R"({"Name":"a","size":1})", "missing field `name` at line 1 column 21"},
        MessageCase{"null_for_required_string", R"({"name":null,"size":1})",
                    "invalid type: null, expected a string at line 1 column 12"},
        MessageCase{"negative_size", R"({"name":"a","size":-1})",
                    "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        MessageCase{"null_for_defaulted_bool", R"({"name":"a","size":1,"flag":null})",
                    "invalid type: null, expected a boolean at line 1 column 32"},
        MessageCase{"empty_array", "[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        MessageCase{"optional_left_out_of_array", R"(["a",1])",
                    "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
        MessageCase{"too_many_elements", R"(["a",1,null,true,5,6])",
                    "invalid length 6, expected struct Sample with 4 elements at line 1 column 21"},
        MessageCase{"wrong_type_in_array", R"(["a","1"])",
                    R"(invalid type: string "1", expected u64 at line 1 column 8)"},
        MessageCase{"bad_syntax_in_skipped_value", R"({"x":[1,],"name":"a","size":1})",
                    "trailing comma at line 1 column 9"}),
    case_name);

// A record holding a list of records, read in both forms, checks that nested arrays and objects keep
// their own comma state.
TEST(ReadRecord, reads_nested_records_and_lists) {
  std::vector<Sample> samples;
  std::string label;
  // A Field can take any callable over the Reader, not only store_into; this one pulls list
  // elements until next_element reports the end.
  const auto read_list = [&samples](Reader& reader) -> Read<void> {
    if (auto begun = reader.begin_array(); !begun) return begun;
    while (true) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      // false from next_element means the closing bracket was reached, which ends the list without
      // error.
      if (!*more) return {};
      auto sample = read_sample(reader);
      if (!sample) return std::unexpected(std::move(sample.error()));
      samples.push_back(std::move(sample->sample));
    }
  };
  const std::array<Field, 2> fields{{
      {"label", Presence::Required, store_into(label)},
      {"samples", Presence::Defaulted, read_list},
  }};
  const auto read_outer = [&](Reader& reader) { return read_record(reader, "Outer", fields); };

  // Objects and arrays mix freely at each nesting level, and white space around array elements is
  // skipped.
  auto object = read_document<PresentFields>(
      R"({"samples":[{"name":"a","size":1},["b",2,null],[ "c" , 3 , "n" , false ]],"label":"L"})", read_outer);
  ASSERT_TRUE(object) << object.error().message;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].note, "n");
  EXPECT_EQ(label, "L");

  samples.clear();
  auto array = read_document<PresentFields>(R"(["L",[["a",1,null],{"size":2,"name":"b"}]])", read_outer);
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(samples.size(), 2u);

  // A fault deep inside is reported at its own position: the inner object's closing brace at
  // column 29, naming the missing name field.
  auto nested_failure = read_document<PresentFields>(R"(["L",[["a",1,null],{"size":2}]])", read_outer);
  ASSERT_FALSE(nested_failure);
  EXPECT_EQ(nested_failure.error().message, "missing field `name` at line 1 column 29");

  // read_document requires the end of the text after the outer record, so the second array is
  // trailing at its opening bracket, column 7.
  auto trailing = read_document<PresentFields>(R"(["L"] ["M"])", read_outer);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 7");
}

TEST(ReadRecord, reads_a_large_index_like_document) {
  // The shape of a big installation index: one object of 100,000 three-member entries.
  std::string text = R"({"version":"1.0","files":{)";
  for (int index = 0; index < 100000; ++index) {
    if (index > 0) text += ',';
    text += "\"data/file" + std::to_string(index) + ".pak\":{\"sha256\":\"" + std::string(64, 'a') +
            "\",\"size\":" + std::to_string(index) + ",\"mtime\":1700000000000000000}";
  }
  text += "}}";

  std::uint64_t total_size = 0;
  std::size_t entries = 0;
  Reader reader(text);
  ASSERT_TRUE(reader.begin_object());
  // Keys other than files are skipped whole. Under files, each key is a path whose value is read
  // as a three-field record, and its size is added to the total.
  while (true) {
    auto key = reader.next_key();
    ASSERT_TRUE(key) << key.error().message;
    if (!*key) break;
    if (**key != "files") {
      ASSERT_TRUE(reader.skip_value());
      continue;
    }
    ASSERT_TRUE(reader.begin_object());
    while (true) {
      auto path = reader.next_key();
      ASSERT_TRUE(path) << path.error().message;
      if (!*path) break;
      std::string sha256;
      std::uint64_t size = 0;
      std::uint64_t mtime = 0;
      const std::array<Field, 3> fields{{
          {"sha256", Presence::Required, store_into(sha256)},
          {"size", Presence::Required, store_into(size)},
          {"mtime", Presence::Required, store_into(mtime)},
      }};
      auto entry = read_record(reader, "Entry", fields);
      ASSERT_TRUE(entry) << entry.error().message;
      total_size += size;
      ++entries;
    }
  }
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(entries, 100000u);
  // The sizes run from 0 to 99,999, so the total is 99,999 × 100,000 / 2 = 4,999,950,000, which
  // needs more than 32 bits.
  EXPECT_EQ(total_size, 4999950000u);
}

// White space around the value is accepted, including carriage return and tab. A second value
// fails at its first character, column 6.
TEST(ReadDocument, requires_the_end_of_the_text) {
  const auto read_bool = [](Reader& reader) { return reader.read_bool(); };
  EXPECT_TRUE(read_document<bool>(" true \r\n\t", read_bool));
  auto trailing = read_document<bool>("true false", read_bool);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 6");
}

}  // namespace
}  // namespace dunmarra::json
