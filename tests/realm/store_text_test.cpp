/*
 * Table-driven tests for the store's text helpers. Each case is a JSON literal that `Value`
 * parses, and the helper's output on that value is compared with the expected text. The failing
 * case's literal is streamed into the message.
 */
#include "realm/store_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json_reader.h"

namespace dunmarra {
namespace {

// A value as the catalog's reader makes it; "absent" stands for a missing key.
struct Value {
  std::optional<nlohmann::json> json;
  explicit Value(std::string_view text) {
    // The literal "absent" leaves `json` empty, so `get()` returns nullptr as for a missing key.
    // Every other case text must be valid JSON, since the reader's result is dereferenced
    // unchecked.
    if (text != "absent") json = *json::Reader(text).read_any();
  }
  const nlohmann::json* get() const { return json ? &*json : nullptr; }
};

TEST(StoreText, json_text_trims_strings_and_writes_numbers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(" \u3000 shop 3\t")", "shop 3"}, {"3", "3"},   {"-5", "-5"},  {"3.0", "3.0"}, {"0.5", "0.5"},
      {"null", ""},                        {"true", ""}, {"[1]", ""},   {"{}", ""},      {"absent", ""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_text(Value(value).get()), text) << value;
  }
}

TEST(StoreText, collapse_whitespace_joins_words_drops_controls_and_cuts_characters) {
  // 59 'a' plus the two-byte 'é' is 60 characters but 61 bytes. The case expects the cut at 60 to
  // keep 'é' whole and drop the "b".
  const std::string sixty = std::string(59, 'a') + "é";
  struct Case {
    std::string value;
    std::size_t max;
    std::string text;
  };
  const Case cases[] = {
      {R"("  Gold \t\n  Sword\u00a0\u3000of  Dunmarra ")", 60, "Gold Sword of Dunmarra"},
      {R"("Gold\u0001Sword")", 60, "GoldSword"},
      {R"("a \u0001 b")", 60, "a  b"},
      {R"("\u0001\u007f\u0085 a \u009f")", 60, " a "},
      {R"(" \u0001\u0002 ")", 60, ""},
      {'"' + sixty + "b\"", 60, sixty},
      {'"' + std::string(59, 'a') + " b\"", 60, std::string(59, 'a') + " "},
      {R"("éééé")", 3, "ééé"},
      {"42", 60, ""},
      {"null", 60, ""},
      {"absent", 60, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse_whitespace(Value(c.value).get(), c.max), c.text) << c.value;
  }
}

TEST(StoreText, digit_id_accepts_one_to_ten_digits_not_all_zero) {
  // Ten digits pass even above 4294967295. A JSON number with a fraction or exponent fails even
  // when it is integral, as "3.0" and "1e3" do.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"17", "17"},
      {R"(" 007 ")", "007"},
      {"4294967295", "4294967295"},
      {R"("9999999999")", "9999999999"},
      {"0", std::nullopt},
      {R"("000")", std::nullopt},
      {"-5", std::nullopt},
      {"5.5", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"12345678901", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+5")", std::nullopt},
      {"true", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const auto& [value, digits] : cases) {
    EXPECT_EQ(digit_id(Value(value).get()), digits) << value;
  }
}

TEST(StoreText, icon_keyword_keeps_lower_case_letters_digits_and_hyphens) {
  // The 40-'x' case expects 32 characters back. "Ünï" keeps only "n", so non-ASCII letters are
  // dropped, not folded.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"("  Premium-Gold ")", "premium-gold"},
      {R"("premium gold")", "premiumgold"},
      {R"("premium_gold")", "premiumgold"},
      {R"("Ünï-2")", "n-2"},
      {'"' + std::string(40, 'x') + '"', "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"7", ""},
  };
  for (const auto& [value, keyword] : cases) {
    EXPECT_EQ(icon_keyword(Value(value).get()), keyword) << value;
  }
  // Only the hyphenated "premium-" form yields a medal; "premiumgold" gives nullopt.
  EXPECT_EQ(medal_for_icon("premium-gold"), "gold");
  EXPECT_EQ(medal_for_icon("premium-platinum"), "platinum");
  EXPECT_EQ(medal_for_icon("premiumgold"), std::nullopt);
}

}  // namespace
}  // namespace dunmarra
