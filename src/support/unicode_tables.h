#pragma once
// Code point ranges of the Unicode properties that the debug quoting needs. The data lives in the
// generated unicode_tables.cpp (tools/gen_unicode_tables.py); lookups are binary searches.

#include <algorithm>
#include <span>

namespace dunmarra::unicode {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges: general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs other than U+0020.
std::span<const CodePointRange> unprintable_ranges();
// Sorted, disjoint ranges of the Grapheme_Extend property.
std::span<const CodePointRange> grapheme_extend_ranges();

// True when `code_point` lies in one of `ranges` (sorted and disjoint).
inline bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
  // The first range that ends at or after the code point is the only one that can hold it.
  const auto candidate = std::lower_bound(ranges.begin(), ranges.end(), code_point,
                                          [](const CodePointRange& range, char32_t value) { return range.last < value; });
  return candidate != ranges.end() && candidate->first <= code_point;
}

inline bool is_unprintable(char32_t code_point) { return in_ranges(unprintable_ranges(), code_point); }
inline bool is_grapheme_extend(char32_t code_point) { return in_ranges(grapheme_extend_ranges(), code_point); }

}  // namespace dunmarra::unicode
