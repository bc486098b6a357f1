// The Option.ini line model: splitting, lookups, values and setting one key (the rules are in
// option_ini.h).

#include "game_settings/option_ini.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "support/text.h"

namespace dunmarra {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) { return trim_unicode_white_space(text); }

// The section's name when `text` is a header line.
std::optional<std::string_view> header_name(std::string_view text) {
  const std::string_view line = trimmed(text);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return trimmed(line.substr(1, line.size() - 2));
}

// The text of a value as set_ini_value writes it.
std::string value_text(const IniValue& value) {
  struct Printer {
    std::string operator()(bool flag) const { return flag ? "1" : "0"; }
    std::string operator()(std::int32_t number) const { return fmt::format("{}", number); }
    std::string operator()(std::uint32_t number) const { return fmt::format("{}", number); }
    std::string operator()(std::string_view text) const { return std::string(text); }
  };
  return std::visit(Printer{}, value);
}

}  // namespace

IniLines parse_ini_lines(std::string_view bytes) {
  IniLines result;
  if (bytes.starts_with(BYTE_ORDER_MARK)) {
    result.byte_order_mark = true;
    bytes.remove_prefix(BYTE_ORDER_MARK.size());
  }
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, line_feed);
    bytes.remove_prefix(line_feed == std::string_view::npos ? bytes.size() : line_feed + 1);
    // Every CR at the end goes (CR LF, CR CR LF, a last line ending in CR); one inside stays.
    while (line.ends_with('\r')) line.remove_suffix(1);
    // LF and CR are ASCII, so cutting the bytes before decoding gives the same text as decoding the
    // whole file first.
    if (is_valid_utf8(line)) {
      result.lines.push_back({std::string(line), std::nullopt});
    } else {
      result.lines.push_back({lossy_utf8(line), std::string(line)});
    }
  }
  return result;
}

std::string ini_file_bytes(const IniLines& lines) {
  std::string bytes;
  if (lines.byte_order_mark) bytes += BYTE_ORDER_MARK;
  for (const IniLine& line : lines.lines) {
    bytes += line.original_bytes ? *line.original_bytes : line.text;
    bytes += "\r\n";
  }
  return bytes;
}

IniKeyLookup find_ini_key(const IniLines& lines, std::string_view section, std::string_view key) {
  bool inside = false;
  IniKeyLookup lookup;
  for (std::size_t index = 0; index < lines.lines.size(); ++index) {
    const std::string_view text = lines.lines[index].text;
    if (const auto name = header_name(text)) {
      // The section that counts ends at the next header, even one of the same name.
      if (inside) return lookup;
      inside = case_blind_equal(*name, section);
      if (inside) {
        lookup.section_seen = true;
        lookup.insertion_index = index + 1;
      }
      continue;
    }
    if (!inside) continue;
    if (!trimmed(text).empty()) lookup.insertion_index = index + 1;
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && case_blind_equal(trimmed(text.substr(0, equals)), key)) {
      lookup.key_line = index;
      return lookup;
    }
  }
  return lookup;
}

std::optional<std::string> ini_value(const IniLines& lines, std::string_view section, std::string_view key) {
  const IniKeyLookup lookup = find_ini_key(lines, section, key);
  if (!lookup.key_line) return std::nullopt;
  const std::string_view text = lines.lines[*lookup.key_line].text;
  return std::string(trimmed(text.substr(text.find('=') + 1)));
}

std::optional<std::int64_t> parse_ini_integer(std::string_view value) {
  std::string_view digits = value;
  // from_chars takes a "-" itself but no "+"; either sign must be followed by digits only.
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (failure != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::uint32_t ini_u32(const IniLines& lines, std::string_view section, std::string_view key, std::uint32_t fallback) {
  const auto value = ini_value(lines, section, key);
  if (!value) return fallback;
  const auto number = parse_ini_integer(*value);
  if (!number) return fallback;
  if (*number < 0) return 0;
  if (*number > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*number);
}

bool ini_bool(const IniLines& lines, std::string_view section, std::string_view key, bool fallback) {
  const auto value = ini_value(lines, section, key);
  if (!value) return fallback;
  const auto number = parse_ini_integer(*value);
  if (!number) return fallback;
  return *number != 0;
}

void set_ini_value(IniLines& lines, std::string_view section, std::string_view key, IniValue value) {
  IniLine line{fmt::format("{}={}", key, value_text(value)), std::nullopt};
  const IniKeyLookup lookup = find_ini_key(lines, section, key);
  if (lookup.key_line) {
    lines.lines[*lookup.key_line] = std::move(line);
    return;
  }
  if (lookup.section_seen) {
    lines.lines.insert(lines.lines.begin() + static_cast<std::ptrdiff_t>(lookup.insertion_index), std::move(line));
    return;
  }
  if (!lines.lines.empty() && !trimmed(lines.lines.back().text).empty()) lines.lines.push_back({});
  lines.lines.push_back({fmt::format("[{}]", section), std::nullopt});
  lines.lines.push_back(std::move(line));
}

}  // namespace dunmarra
