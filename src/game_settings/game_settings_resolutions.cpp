/*
 * Works out the dialog's size lists, and the size it shows for Option.ini, from the native monitor
 * size. width_at scales the native shape to a given height and even() rounds widths down. Both
 * list builders add the stored size, then sort the list descending and drop duplicates.
 */
#include "game_settings/game_settings_resolutions.h"

#include <algorithm>
#include <functional>

namespace dunmarra {
namespace {

constexpr std::uint32_t DERIVED_MAX_HEIGHT = 1080;
constexpr Resolution SMALLEST_STORED{800, 600};

// The native shape at `height` (not above the native height): the product is taken in 64 bits.
std::uint32_t width_at(Resolution native, std::uint32_t height) {
  // For example, a 2560 x 1440 native size at height 1080 gives 2560 * 1080 / 1440 = 1920.
  // native.height must not be 0; both callers check this first.
  return static_cast<std::uint32_t>(std::uint64_t{native.width} * height / native.height);
}

// Clears the lowest bit, so 1365 becomes 1364.
std::uint32_t even(std::uint32_t width) { return width & ~std::uint32_t{1}; }

void sort_largest_first(std::vector<Resolution>& sizes) {
  // Sorts descending by width, then height. The sort also places equal sizes next to each other,
  // which unique needs.
  std::ranges::sort(sizes, std::greater<>());
  const auto repeated = std::ranges::unique(sizes);
  sizes.erase(repeated.begin(), repeated.end());
}

}  // namespace

Resolution derived_resolution(Resolution native) {
  // This check also keeps width_at from dividing by zero.
  if (native.width == 0 || native.height == 0) return BASIC_RESOLUTION;
  const std::uint32_t height = std::min(native.height, DERIVED_MAX_HEIGHT);
  const std::uint32_t width = width_at(native, height);
  // The odd width is tested before it is made even.
  if (native.height >= SMALLEST_STORED.height && width >= SMALLEST_STORED.width) return {even(width), height};
  return BASIC_RESOLUTION;
}

Resolution stored_resolution(Resolution stored, bool window_mode, Resolution native) {
  if (stored == BASIC_RESOLUTION && !window_mode) {
    // The 4:3 test is exact, by cross-multiplication: 1600 x 1200 gives 4800 == 4800.
    const bool four_by_three = std::uint64_t{native.width} * 3 == std::uint64_t{native.height} * 4;
    return four_by_three ? BASIC_RESOLUTION : derived_resolution(native);
  }
  if (stored.width >= SMALLEST_STORED.width && stored.height >= SMALLEST_STORED.height) return stored;
  return derived_resolution(native);
}

std::vector<Resolution> fullscreen_resolutions(Resolution native, bool window_mode, Resolution stored) {
  std::vector<Resolution> sizes;
  if (native.width > 0 && native.height > 0) {
    for (const std::uint32_t height : FULLSCREEN_HEIGHTS) {
      if (height <= native.height) sizes.push_back({even(width_at(native, height)), height});
    }
    // The native size is added as it is, without making its width even.
    sizes.push_back(native);
  }
  if (!window_mode) sizes.push_back(stored);
  sort_largest_first(sizes);
  return sizes;
}

std::vector<Resolution> window_resolutions(Resolution native, bool window_mode, Resolution stored) {
  std::vector<Resolution> sizes;
  for (const Resolution size : WINDOW_SIZES) {
    // The height must be strictly less than the monitor's, but the width may equal it.
    if (size.width <= native.width && size.height < native.height) sizes.push_back(size);
  }
  if (window_mode) sizes.push_back(stored);
  sort_largest_first(sizes);
  return sizes;
}

}  // namespace dunmarra
