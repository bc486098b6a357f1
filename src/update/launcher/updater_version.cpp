/*
 * Reads version strings strictly into SemanticVersion and orders two of them.
 * parse_semantic_version removes build metadata after the first '+', then a pre-release after the
 * first '-' of what remains, and requires exactly three plain numbers in the core.
 * compare_versions decides on the core numbers, then the pre-release lists, then the build lists,
 * comparing each list through compare_lists and compare_identifiers.
 */
#include "update/launcher/updater_version.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace dunmarra {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes but "01" is refused. The digit check comes first, so "+1" or "-1" never reaches
// from_chars.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return std::unexpected(fmt::format("the {} is not a number", what));
  if (text.size() > 1 && text.front() == '0') return std::unexpected(fmt::format("the {} has a leading zero", what));
  std::uint64_t value = 0;
  // from_chars reports a value past 2^64 − 1, such as "18446744073709551616", as out of range, and
  // that becomes "too large".
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("the {} is too large", what));
  }
  return value;
}

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "", "2", and "" gives
// one empty part. A trailing dot leaves a final empty part, which the callers reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, std::string_view what,
                                                                       bool numbers_without_leading_zero) {
  std::vector<std::string> identifiers;
  for (std::string_view identifier : split(text, '.')) {
    if (!is_identifier(identifier)) return std::unexpected(fmt::format("the {} has an empty or invalid identifier", what));
    // Only pre-release identifiers are held to this; build identifiers such as "007" are accepted
    // as written.
    if (numbers_without_leading_zero && is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
      return std::unexpected(fmt::format("the {} has a number with a leading zero", what));
    }
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

// Numbers compare by value (digits alone, so by length first, then text, once leading zeros are
// gone; build identifiers may keep theirs, which then break the tie), and below words.
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  const bool left_number = is_digits(left);
  const bool right_number = is_digits(right);
  if (left_number && right_number) {
    // The value is what remains after leading zeros, keeping at least one digit: "000" becomes "0"
    // because the cut never passes the last character. Equal-length digit strings then compare
    // correctly as text.
    const std::string_view left_value = left.substr(std::min(left.find_first_not_of('0'), left.size() - 1));
    const std::string_view right_value = right.substr(std::min(right.find_first_not_of('0'), right.size() - 1));
    if (auto order = left_value.size() <=> right_value.size(); order != 0) return order;
    if (auto order = left_value <=> right_value; order != 0) return order;
    // Reached only when equal values are spelled differently, such as "007" against "7". The raw
    // text ranks "007" lower, which keeps the order strong.
    return left <=> right;
  }
  if (left_number != right_number) return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return left <=> right;
}

std::strong_ordering compare_lists(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  for (std::size_t index = 0; index < left.size() && index < right.size(); ++index) {
    if (auto order = compare_identifiers(left[index], right[index]); order != 0) return order;
  }
  // When the lists match up to the shorter length, the shorter list ranks lower, so "rc" is below
  // "rc.1".
  return left.size() <=> right.size();
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The '+' is cut first so that a '-' inside build metadata, as in "1.0.0+build-5", is not taken
  // for a pre-release. In "1.0.0-rc.1+b" the build is "b", then the pre-release "rc.1", then the
  // core "1.0.0".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), "build metadata", false);
    if (!build) return std::unexpected(std::move(build.error()));
    version.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // The first '-' starts the pre-release, so later hyphens stay inside its identifiers:
  // "1.0.0-a-b" has the single identifier "a-b".
  if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
    auto pre_release = parse_identifiers(core.substr(minus + 1), "pre-release", true);
    if (!pre_release) return std::unexpected(std::move(pre_release.error()));
    version.pre_release = std::move(*pre_release);
    core = core.substr(0, minus);
  }

  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::unexpected(std::string("it is not three numbers separated by dots"));
  auto major = parse_number(numbers[0], "major version");
  if (!major) return std::unexpected(std::move(major.error()));
  auto minor = parse_number(numbers[1], "minor version");
  if (!minor) return std::unexpected(std::move(minor.error()));
  auto patch = parse_number(numbers[2], "patch version");
  if (!patch) return std::unexpected(std::move(patch.error()));
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;

  // A release ranks above its pre-releases.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_lists(left.pre_release, right.pre_release); order != 0) return order;
  // No build metadata is the empty list, which ranks below every non-empty one.
  return compare_lists(left.build, right.build);
}

}  // namespace dunmarra
