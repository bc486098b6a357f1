// The default window icon rules: size from the metric, opacity from the mask, the picked image.

#include <gtest/gtest.h>

#include "app/frontend_assets.h"
#include "app/window_icon.h"

namespace dunmarra {
namespace {

// A non-positive metric falls back to 32. Any positive metric is used as it stands.
TEST(WindowIcon, AMetricThatIsNotPositiveMeans32) {
  const std::pair<int, int> cases[] = {{0, 32}, {-1, 32}, {-48, 32}, {1, 1}, {48, 48}, {256, 256}};
  for (auto [metric, side] : cases) EXPECT_EQ(icon_dimension(metric), side) << metric;
}

// With no alpha at all, a mask byte of 0 makes a pixel opaque and a non-zero byte makes it
// transparent. With no mask, every pixel is opaque.
TEST(WindowIcon, OpacityComesFromTheMaskOnlyWhenTheColourImageHasNoAlphaAtAll) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;  // two pixels
    std::vector<std::uint8_t> mask;
    std::uint8_t alpha0, alpha1;
  };
  const Case cases[] = {
      {"no alpha, black then white mask", {1, 2, 3, 0, 4, 5, 6, 0}, {0, 1}, 255, 0},
      {"no alpha, white then black mask", {1, 2, 3, 0, 4, 5, 6, 0}, {255, 0}, 0, 255},
      {"no alpha, no mask: opaque", {1, 2, 3, 0, 4, 5, 6, 0}, {}, 255, 255},
      {"own alpha wins over the mask", {1, 2, 3, 0, 4, 5, 6, 7}, {1, 1}, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = icon_pixels(IconBitmap{2, 1, c.rgba, c.mask});
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->rgba[3], c.alpha0);
    EXPECT_EQ(icon->rgba[7], c.alpha1);
    EXPECT_EQ(icon->rgba[0], 1);  // colour untouched
  }
}

TEST(WindowIcon, ShortBuffersAreReportedNotRead) {
  // 2×2 needs 16 colour bytes but gets 8. A mask of 1 byte does not cover 2 pixels. A 0×0 bitmap
  // is refused as well.
  EXPECT_FALSE(icon_pixels(IconBitmap{2, 2, std::vector<std::uint8_t>(8), {}}));
  EXPECT_FALSE(icon_pixels(IconBitmap{2, 1, std::vector<std::uint8_t>(8), {0}}));
  EXPECT_FALSE(icon_pixels(IconBitmap{0, 0, {}, {}}));
}

TEST(WindowIcon, PicksTheSmallestImageAtLeastAsLargeElseTheLargest) {
  const auto group = embedded_icon_group();
  ASSERT_EQ(group.size(), 6u);
  const std::pair<int, int> cases[] = {{16, 16}, {20, 24}, {32, 32}, {33, 48}, {100, 256}, {512, 256}};
  // For example, 20 picks 24, 33 picks 48 and 100 picks 256. 512 is larger than every image, so
  // the largest, 256, is picked.
  for (auto [size, picked] : cases) EXPECT_EQ(pick_icon_image(group, size)->size, picked) << size;
}

TEST(WindowIcon, LoadsTheEmbeddedGroupAtTheMetricSize) {
  // Both metrics are non-positive, so the icon is 32×32, which is 4096 RGBA bytes.
  auto icon = load_window_icon(embedded_icon_group(), 0, -5);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->rgba[3], 0);  // the crest's transparent surround
}

TEST(WindowIcon, AGroupWithoutImagesOrWithABrokenImageFails) {
  // An empty group and an image whose bytes are not PNG both fail instead of giving an icon.
  EXPECT_FALSE(load_window_icon({}, 32, 32));
  const std::uint8_t not_png[] = {1, 2, 3};
  const IconGroupImage broken[] = {{32, not_png}};
  EXPECT_FALSE(load_window_icon(broken, 32, 32));
}

}  // namespace
}  // namespace dunmarra
