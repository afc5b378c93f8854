/*
 * Turns the embedded PNG into RGBA pixels at its own size, and from those makes square copies of a
 * given side; bytes that do not decode give an empty result and not an empty picture.
 */
#include "startup/icon.h"

#include "files/image_decode.h"
#include "files/resize.h"

namespace startup {

extern const std::uint8_t kIconPng[];
extern const std::size_t kIconPngSize;

std::span<const std::uint8_t> embedded_icon_png() { return {kIconPng, kIconPngSize}; }

std::optional<IconPixels> decode_icon(std::span<const std::uint8_t> png) {
  auto img = files::decode_image(png, files::PixelLayout::Rgba8);
  if (!img) return std::nullopt;
  return IconPixels{std::move(img->pixels), img->width, img->height};
}

IconPixels scale_icon(const IconPixels& icon, std::uint32_t side) {
  files::Image src{icon.width, icon.height, files::PixelLayout::Rgba8, icon.rgba};
  files::Image out = files::resize_triangle(src, side, side);
  return IconPixels{std::move(out.pixels), out.width, out.height};
}

}  // namespace startup
