#pragma once
// Semantic versions as the launcher's releases are numbered, and their order. The updater offers a
// release only when its version ranks above the running launcher's: an equal or lower version is
// never installed, so a stale or replayed release description cannot take a player backwards.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarra {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after '-'; empty: a release
  std::vector<std::string> build;        // dot-separated identifiers after '+'; empty: none
};

// Strict reading of "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros that fit 64
// bits; identifiers of ASCII letters, digits and '-', none empty; a numeric pre-release identifier
// without leading zeros. No 'v' prefix and no blanks. The error names what is wrong.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Semantic-version order: major, minor and patch as numbers; a release above any of its
// pre-releases; pre-releases identifier by identifier (numbers numerically and below words, words
// in ASCII order, a shorter list below a longer one it begins). Build metadata decides last, by the
// same identifier rules, with no build metadata ranking lowest.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace dunmarra
