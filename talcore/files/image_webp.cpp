// WebP through libwebp: the features (size, animation) are read first; the
// picture is decoded straight into a buffer of the checked size.

#include <webp/decode.h>

#include <algorithm>

#include "files/image_decode.h"

namespace files::detail {

tl::expected<Image, ImageError> decode_webp(std::span<const std::uint8_t> input, PixelLayout layout,
                                            const ImageLimits& limits) {
  WebPBitstreamFeatures features;
  // Parses only the header, so the size is known before any pixel memory is reserved.
  if (WebPGetFeatures(input.data(), input.size(), &features) != VP8_STATUS_OK)
    return tl::unexpected(broken("WebP: заголовок не прочитан"));
  // Runs before the animation test, so an animated picture with a refused size reports the size.
  if (auto refusal = check_dimensions(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                      static_cast<std::uint64_t>(std::max(features.height, 0)), limits))
    return tl::unexpected(*refusal);
  if (features.has_animation) return tl::unexpected(unsupported("анимированный WebP"));

  Image image;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  image.layout = layout;
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels();
  // The buffer must hold stride * height bytes up front, because libwebp writes into it and never
  // grows it.
  image.pixels.assign(stride * image.height, 0);
  const int stride_i = static_cast<int>(stride);
  // Both calls return null on failure, otherwise the buffer they were given, so ok serves only as
  // a flag. The layout picks the call whose bytes per pixel match the stride.
  const std::uint8_t* ok =
      layout == PixelLayout::Rgb8
          ? WebPDecodeRGBInto(input.data(), input.size(), image.pixels.data(), image.pixels.size(), stride_i)
          : WebPDecodeRGBAInto(input.data(), input.size(), image.pixels.data(), image.pixels.size(), stride_i);
  if (!ok) return tl::unexpected(broken("WebP: данные не декодируются"));
  return image;
}

}  // namespace files::detail
