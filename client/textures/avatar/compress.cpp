// Compression of a picture file to a byte budget. The steps go from the
// best-looking result to the smallest: the picture as it is, a PNG of it
// fitted to the side limit, a JPEG of that, a JPEG at half the side. An
// encoder error counts as not fitting, so the next step still runs.

#include <algorithm>

#include "files/jpeg_codec.h"
#include "files/png_codec.h"
#include "files/resize.h"
#include "textures/avatar/avatar.h"

namespace avatar {

namespace {

bool fits(const std::vector<std::uint8_t>& out, std::uint64_t budget) { return !out.empty() && out.size() <= budget; }

// A decoded picture is RGBA; one whose every pixel is opaque goes on as RGB,
// so that a JPEG source does not come back as a four-channel PNG of a third
// more bytes than it needs.
files::Image drop_opaque_alpha(files::Image image) {
  if (image.layout != files::PixelLayout::Rgba8) return image;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 255) return image;
  return files::to_rgb(std::move(image));
}

std::optional<std::vector<std::uint8_t>> jpeg_within(const files::Image& picture, std::uint64_t budget) {
  auto jpeg = files::encode_jpeg_baseline(files::to_rgb(picture), kJpegQuality);
  if (jpeg && fits(*jpeg, budget)) return std::move(*jpeg);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> compress_to_limit(std::vector<std::uint8_t> bytes, std::uint32_t side,
                                                           std::uint64_t budget) {
  if (bytes.size() <= budget) return bytes;
  auto decoded = decode_image(bytes);
  if (!decoded) return std::nullopt;
  files::Image picture = drop_opaque_alpha(std::move(*decoded));

  if (std::max(picture.width, picture.height) > side) {
    const auto [w, h] = files::fit_in_box(picture.width, picture.height, side);
    picture = files::resize_lanczos3(picture, w, h);
  }
  if (auto png = files::encode_png(picture); png && fits(*png, budget)) return std::move(*png);
  if (auto jpeg = jpeg_within(picture, budget)) return jpeg;

  return jpeg_within(fit_to_half_side(picture, side), budget);
}

files::Image fit_to_half_side(const files::Image& picture, std::uint32_t side) {
  // Larger or smaller, the last try is always that size.
  const auto [w, h] = files::fit_in_box(picture.width, picture.height, side / 2);
  return files::resize_triangle(picture, w, h);
}

}  // namespace avatar
