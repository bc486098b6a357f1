#pragma once
// The cleaning rules of the shop catalog's texts. The catalog is the website's, so every text the
// page shows from it is trimmed, shortened and stripped of control characters here. A value that
// is absent from its object is passed as nullptr.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace dunmarra {

// A string without white space at both ends; a number as the JSON writer writes it (3 as "3", 3.0
// as "3.0"); "" for anything else.
std::string json_text(const nlohmann::json* value);

// A string with every run of Unicode white space made one space, leading and trailing ones gone,
// control characters removed, cut to `max_characters` Unicode scalar values; "" for a non-string.
std::string collapse_whitespace(const nlohmann::json* value, std::size_t max_characters);

// The digits of a picture number: a non-negative JSON integer, or a string (trimmed) of 1 to 10
// ASCII digits that are not all zero (leading zeros stay: "007"). nullopt otherwise.
std::optional<std::string> digit_id(const nlohmann::json* value);

// The icon keyword: collapse_whitespace(value, 32), ASCII capitals lowered, then only a–z, 0–9 and
// '-' kept.
std::string icon_keyword(const nlohmann::json* value);

// The medal an icon keyword names ("premium-gold" → "gold", …), or nullopt.
std::optional<std::string_view> medal_for_icon(std::string_view icon);

}  // namespace dunmarra
