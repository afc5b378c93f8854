#pragma once
// The one way this program turns picture bytes from outside into pixels: a
// user's file for an upload preview, and the avatars, emblems, thumbnails
// and board pictures that servers send. The format is recognised from the
// content (PNG, JPEG, GIF, WebP, BMP). Every decoder reads the dimensions
// from the headers and checks them against ImageLimits before it allocates
// a pixel buffer, so a small file that declares a huge picture costs
// nothing. Codec faults come back as errors, never as a process exit.
// Pure; any thread (the codecs keep no global state).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace files {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Webp, Bmp };
enum class PixelLayout : std::uint8_t { Rgb8, Rgba8 };

// A 50-megapixel photo (8160 × 6120) still decodes; its RGBA buffer is at
// most 200 MB. Callers with smaller needs (avatars) pass tighter limits.
struct ImageLimits {
  std::uint32_t max_side = 16'384;        // pixels, width and height alike
  std::uint64_t max_pixels = 50'000'000;  // width × height
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding

  std::size_t channels() const { return layout == PixelLayout::Rgb8 ? 3 : 4; }
};

struct ImageError {
  enum class Kind : std::uint8_t { Unknown, TooLarge, Broken, Unsupported };
  Kind kind = Kind::Broken;
  std::string text;  // Russian, for the log or the user
};

// From the first bytes only.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> content);

// The first frame of an animated GIF; an animated WebP is Unsupported.
// Alpha, when the layout has none, is dropped (not blended); transparent GIF
// pixels are black. Gamma and colour profiles are left as the codecs leave
// them.
tl::expected<Image, ImageError> decode_image(std::span<const std::uint8_t> content, PixelLayout layout,
                                             const ImageLimits& limits = {});

// Shared by the format decoders: TooLarge (or Broken for a zero side) when
// the declared size is outside the limits.
std::optional<ImageError> check_dimensions(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);

namespace detail {
tl::expected<Image, ImageError> decode_png(std::span<const std::uint8_t>, PixelLayout, const ImageLimits&);
tl::expected<Image, ImageError> decode_jpeg(std::span<const std::uint8_t>, PixelLayout, const ImageLimits&);
tl::expected<Image, ImageError> decode_gif(std::span<const std::uint8_t>, PixelLayout, const ImageLimits&);
tl::expected<Image, ImageError> decode_webp(std::span<const std::uint8_t>, PixelLayout, const ImageLimits&);
tl::expected<Image, ImageError> decode_bmp(std::span<const std::uint8_t>, PixelLayout, const ImageLimits&);
ImageError broken(std::string_view codec_message);
ImageError unsupported(std::string_view what);
}  // namespace detail

}  // namespace files
