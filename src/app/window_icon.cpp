/*
 * Turns the embedded icon group into the window's icon. pick_icon_image chooses a PNG, decode_png
 * decodes it through a GdkPixbuf loader, and the pixbuf is scaled to the system metrics. bitmap_of
 * then flattens it into an IconBitmap, and icon_pixels settles its opacity as RGBA. Pixbufs are
 * held by PixbufPtr, so each return path drops its reference.
 */
#include "app/window_icon.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace dunmarra {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

std::expected<PixbufPtr, std::string> decode_png(std::span<const std::uint8_t> png) {
  PixbufPtr loader_result;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  if (written) {
    // The loader owns the pixbuf it hands back and is unreffed below, so an extra reference keeps
    // the image alive in loader_result.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) loader_result.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // A loader that writes and closes without error yet yields no pixbuf fails with this fallback
  // text.
  std::string message = error != nullptr ? error->message : "the image does not decode";
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
  if (!loader_result) return std::unexpected(message);
  return loader_result;
}

// The pixbuf as an icon bitmap. PNG has no mask: an image without an alpha channel is opaque.
IconBitmap bitmap_of(GdkPixbuf* pixbuf) {
  IconBitmap bitmap;
  bitmap.width = gdk_pixbuf_get_width(pixbuf);
  bitmap.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  bitmap.rgba.reserve(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4);
  for (int y = 0; y < bitmap.height; ++y) {
    // Rows are reached through the rowstride, which may be wider than width times channels, not
    // read as one packed block.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < bitmap.width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Without an alpha channel every pixel gets alpha 0. icon_pixels then finds no alpha at all
      // and, with the empty mask, sets each pixel to 255, so the image comes out opaque.
      bitmap.rgba.insert(bitmap.rgba.end(), {pixel[0], pixel[1], pixel[2], has_alpha ? pixel[3] : guchar{0}});
    }
  }
  return bitmap;
}

}  // namespace

std::expected<RgbaIcon, std::string> icon_pixels(const IconBitmap& bitmap) {
  if (bitmap.width <= 0 || bitmap.height <= 0) return std::unexpected(std::string("the icon has no pixels"));
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  // Only the first width*height*4 colour bytes are copied: extra bytes are ignored and a shortfall
  // fails.
  if (bitmap.rgba.size() < count * 4) return std::unexpected(std::string("short read of the icon's colour image"));
  if (!bitmap.mask.empty() && bitmap.mask.size() < count) return std::unexpected(std::string("short read of the icon's mask"));

  RgbaIcon icon{bitmap.width, bitmap.height, std::vector<std::uint8_t>(bitmap.rgba.begin(), bitmap.rgba.begin() + static_cast<std::ptrdiff_t>(count * 4))};
  bool any_alpha = false;
  // Stops at the first pixel with non-zero alpha, and the mask is used only when every alpha byte
  // is 0. For example, a 2x2 image with all alpha 0 and mask {0,1,0,0} gets alpha 255, 0, 255,
  // 255.
  for (std::size_t i = 0; i < count && !any_alpha; ++i) any_alpha = icon.rgba[i * 4 + 3] != 0;
  if (!any_alpha) {
    for (std::size_t i = 0; i < count; ++i) {
      const bool transparent = !bitmap.mask.empty() && bitmap.mask[i] != 0;
      icon.rgba[i * 4 + 3] = transparent ? 0 : 255;
    }
  }
  return icon;
}

std::optional<IconGroupImage> pick_icon_image(std::span<const IconGroupImage> group, int size) {
  std::optional<IconGroupImage> at_least;
  std::optional<IconGroupImage> largest;
  for (const IconGroupImage& image : group) {
    // With sizes 16, 32, 48 and 256, size 40 picks 48 and size 300 picks 256. The strict
    // comparisons keep the first of equal sizes, and an empty group gives nullopt.
    if (image.size >= size && (!at_least || image.size < at_least->size)) at_least = image;
    if (!largest || image.size > largest->size) largest = image;
  }
  return at_least ? at_least : largest;
}

std::expected<RgbaIcon, std::string> load_window_icon(std::span<const IconGroupImage> group, int width_metric,
                                                      int height_metric) {
  const int width = icon_dimension(width_metric);
  const int height = icon_dimension(height_metric);
  // Metrics 0 and 24 give 32x24: the image is picked for the larger side, 32, then scaled to each
  // side separately, so the icon need not be square.
  const std::optional<IconGroupImage> image = pick_icon_image(group, std::max(width, height));
  if (!image) return std::unexpected(std::string("no icon resource"));
  auto decoded = decode_png(image->png);
  if (!decoded) return std::unexpected(decoded.error());
  PixbufPtr scaled(gdk_pixbuf_scale_simple(decoded->get(), width, height, GDK_INTERP_BILINEAR));
  if (!scaled) return std::unexpected(fmt::format("the icon cannot be scaled to {}x{}", width, height));
  return icon_pixels(bitmap_of(scaled.get()));
}

}  // namespace dunmarra
