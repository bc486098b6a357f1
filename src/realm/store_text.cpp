/*
 * Turns catalog JSON values into the short texts and ids the shop shows. json_text reads a string
 * or a number as text, and collapse_whitespace cleans a string and cuts it to a length.
 * icon_keyword narrows collapse_whitespace's output to a lowercase keyword, which medal_for_icon
 * maps to a medal name. digit_id checks picture numbers. Each function takes nullptr for an absent
 * member and answers "" or nullopt.
 */
#include "realm/store_text.h"

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "support/text.h"
#include "support/utf8.h"

namespace dunmarra {
namespace {

constexpr std::size_t ICON_MAX_CHARACTERS = 32;
constexpr std::size_t DIGIT_ID_MAX_DIGITS = 10;

// The C0 controls, DEL and the C1 range 0x80–0x9F.
bool is_control(char32_t code_point) { return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F); }

}  // namespace

std::string json_text(const nlohmann::json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return std::string(trim_unicode_white_space(value->get_ref<const std::string&>()));
  if (value->is_number()) return compact_json(*value);
  return {};
}

std::string collapse_whitespace(const nlohmann::json* value, std::size_t max_characters) {
  if (value == nullptr || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();

  // One pass: white space ends a word (one space goes between words), control characters vanish
  // from within their words, and the cut counts the characters written.
  std::string cleaned;
  std::size_t characters = 0;
  bool in_word = false;
  bool space_pending = false;
  // The cut stops the loop and not a later truncation. For "ab cd" with max 2, "ab" reaches the
  // limit, so the space and "cd" are never read.
  for (std::size_t offset = 0; offset < text.size() && characters < max_characters;) {
    const utf8::Step step = utf8::decode(text, offset);
    const std::string_view bytes = std::string_view(text).substr(offset, step.length);
    offset += step.length;
    // Leading white space is dropped because in_word is still false; a run between words sets
    // space_pending once; a trailing run is never written because no word follows it.
    if (is_unicode_white_space(step.code_point)) {
      if (in_word) space_pending = true;
      in_word = false;
      continue;
    }
    if (space_pending) {
      cleaned.push_back(' ');
      ++characters;
      space_pending = false;
      if (characters == max_characters) break;
    }
    in_word = true;
    // A control character keeps in_word true but is neither written nor counted, so "a\x01b"
    // becomes "ab".
    if (is_control(step.code_point)) continue;
    cleaned.append(bytes);
    ++characters;
  }
  return cleaned;
}

std::optional<std::string> digit_id(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  std::string digits;
  // The unsigned test comes first because nlohmann also reports unsigned numbers as integers; the
  // integer branch below is left for the negative ones.
  if (value->is_number_unsigned()) {
    digits = std::to_string(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0) return std::nullopt;
    digits = std::to_string(number);
  } else if (value->is_string()) {
    digits = std::string(trim_unicode_white_space(value->get_ref<const std::string&>()));
  } else {
    return std::nullopt;
  }
  // The length is checked before the digits: 12345678901 has 11 digits and gives nullopt, while
  // "007" passes both checks and keeps its zeros.
  if (digits.empty() || digits.size() > DIGIT_ID_MAX_DIGITS) return std::nullopt;
  bool all_zero = true;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (c != '0') all_zero = false;
  }
  // Both "000" and 0 give nullopt.
  if (all_zero) return std::nullopt;
  return digits;
}

std::string icon_keyword(const nlohmann::json* value) {
  std::string keyword;
  // White space and non-ASCII bytes are dropped, not replaced: " Premium Gold " becomes
  // "premiumgold", which names no medal.
  for (char c : collapse_whitespace(value, ICON_MAX_CHARACTERS)) {
    c = ascii_lower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') keyword.push_back(c);
  }
  return keyword;
}

std::optional<std::string_view> medal_for_icon(std::string_view icon) {
  // These are exact matches, but icon_keyword has already lowered the case, so "Premium-Gold" in
  // the catalog matches here.
  if (icon == "premium-gold") return "gold";
  if (icon == "premium-clan") return "clan";
  if (icon == "premium-platinum") return "platinum";
  if (icon == "premium-bronze") return "bronze";
  return std::nullopt;
}

}  // namespace dunmarra
