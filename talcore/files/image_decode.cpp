/*
 * Recognises a picture format by its leading bytes and passes the content to the matching decoder,
 * with the layout and limits unchanged. check_dimensions, broken and unsupported give decoders a
 * common size check and common error texts; decode_image returns the decoder's result as it is.
 */
#include "files/image_decode.h"

#include <cstring>

#include <fmt/format.h>

#include "files/files_texts.h"

namespace files {

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> c) {
  // strlen gives the signature's length, so a signature must not contain a zero byte. Content that
  // is too short simply does not match.
  auto starts = [&](std::size_t at, const char* magic) {
    const std::size_t n = std::strlen(magic);
    return c.size() >= at + n && std::memcmp(c.data() + at, magic, n) == 0;
  };
  if (starts(0, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (c.size() >= 3 && c[0] == 0xFF && c[1] == 0xD8 && c[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return ImageFormat::Gif;
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  if (starts(0, "RIFF") && starts(8, "WEBP")) return ImageFormat::Webp;
  // Two letters alone are weak evidence, so the content must also hold the 14-byte file header and
  // the smallest, 12-byte, bitmap header.
  if (starts(0, "BM") && c.size() >= 26) return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<ImageError> check_dimensions(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) return detail::broken(fmt::format("{}×{}", width, height));
  // The sides are tested first, so the product of two values within 32 bits fits in 64. By default
  // 8160×6120 = 49,939,200 passes, while 16384×3052 = 50,003,968 is refused though both sides are
  // allowed.
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels)
    return ImageError{ImageError::Kind::TooLarge, fmt::format(fmt::runtime(texts::kImageTooLarge), width, height)};
  return std::nullopt;
}

tl::expected<Image, ImageError> decode_image(std::span<const std::uint8_t> content, PixelLayout layout,
                                             const ImageLimits& limits) {
  const auto format = detect_image_format(content);
  if (!format) return tl::unexpected(ImageError{ImageError::Kind::Unknown, texts::kImageUnknown});
  switch (*format) {
    case ImageFormat::Png: return detail::decode_png(content, layout, limits);
    case ImageFormat::Jpeg: return detail::decode_jpeg(content, layout, limits);
    case ImageFormat::Gif: return detail::decode_gif(content, layout, limits);
    case ImageFormat::Webp: return detail::decode_webp(content, layout, limits);
    case ImageFormat::Bmp: return detail::decode_bmp(content, layout, limits);
  }
  // Every enumerator returns above; this satisfies the return type.
  return tl::unexpected(ImageError{ImageError::Kind::Unknown, texts::kImageUnknown});
}

namespace detail {

ImageError broken(std::string_view codec_message) {
  return ImageError{ImageError::Kind::Broken, fmt::format(fmt::runtime(texts::kImageBroken), codec_message)};
}

ImageError unsupported(std::string_view what) {
  return ImageError{ImageError::Kind::Unsupported, fmt::format(fmt::runtime(texts::kImageUnsupported), what)};
}

}  // namespace detail
}  // namespace files
