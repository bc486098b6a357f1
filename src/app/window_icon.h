#pragma once
// The default window icon: an image of the embedded icon group, loaded at the system's icon size
// and held as RGBA pixels. The rules here mirror how an icon resource is read: a size metric that
// is not positive means 32, and a colour image that carries no alpha at all takes its opacity from
// its mask (opaque where the mask is black).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/frontend_assets.h"

namespace dunmarra {

inline constexpr int DEFAULT_ICON_SIZE = 32;

struct RgbaIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // top row first, 4 bytes per pixel
};

// One side of the icon from a system metric.
constexpr int icon_dimension(int metric) { return metric > 0 ? metric : DEFAULT_ICON_SIZE; }

// An icon image as a system hands it over: colour pixels (RGBA, top row first) and a mask with one
// byte per pixel, non-zero where the mask is white (transparent). An empty mask is all black.
struct IconBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> mask;
};

// The pixels with their opacity: the colour image's own alpha when any pixel has some, else the
// mask's. Fails when the buffers are shorter than the size says.
std::expected<RgbaIcon, std::string> icon_pixels(const IconBitmap& bitmap);

// The image of `group` to scale to `size`: the smallest at least that large, else the largest.
std::optional<IconGroupImage> pick_icon_image(std::span<const IconGroupImage> group, int size);

// Decodes and scales the picked PNG to width x height (system metrics, see icon_dimension).
std::expected<RgbaIcon, std::string> load_window_icon(std::span<const IconGroupImage> group, int width_metric,
                                                      int height_metric);

}  // namespace dunmarra
