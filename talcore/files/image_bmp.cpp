// BMP (Windows bitmap), uncompressed only: 1, 4 and 8 bits with a palette,
// 16 and 32 bits with or without bit-field masks, and 24 bits. No library on
// the system covers BMP, and these forms are all that picture editors and
// screenshots write; RLE and embedded JPEG/PNG come back Unsupported.

#include <bit>
#include <cstring>

#include "files/image_decode.h"

namespace files::detail {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

struct Bytes {
  std::span<const std::uint8_t> d;
  // Written as a subtraction so that a huge n from the file cannot wrap around, as at + n could.
  // u16 and u32 check nothing: call this first.
  bool has(std::size_t at, std::size_t n) const { return at <= d.size() && d.size() - at >= n; }
  std::uint32_t u16(std::size_t at) const { return d[at] | (d[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const {
    // The top byte is cast first, since shifting it as an int could run into the sign bit.
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
  }
};

// One colour channel of a 16- or 32-bit pixel, cut out by its mask; shift and max are worked out
// once per picture.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  std::uint8_t of(std::uint32_t v, std::uint8_t none) const {
    if (!mask) return none;
    // Scales the channel to 0..255, rounding down. Mask 0x7C00 has shift 10 and max 31, so a
    // stored 16 gives 16 * 255 / 31 = 131. The early return for an empty mask also avoids dividing
    // by zero.
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255u / max);
  }
};

}  // namespace

tl::expected<Image, ImageError> decode_bmp(std::span<const std::uint8_t> input, PixelLayout layout,
                                           const ImageLimits& limits) {
  const Bytes b{input};
  if (!b.has(0, 18)) return tl::unexpected(broken("BMP: короткий заголовок"));
  const std::uint32_t data_offset = b.u32(10);
  const std::uint32_t header = b.u32(14);
  // The header size follows the 14-byte file header. Size 12 is the old core header with 16-bit
  // sides; the others need at least 40 bytes, which covers the fixed fields read below.
  if (!b.has(14, header) || (header != 12 && header < 40)) return tl::unexpected(broken("BMP: заголовок"));

  std::int64_t width, height;
  std::uint32_t bpp, compression = kBiRgb, colors_used = 0;
  std::size_t palette_at = 14 + header, palette_entry = 4;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (header == 12) {
    width = b.u16(18);
    height = b.u16(20);
    bpp = b.u16(24);
    palette_entry = 3;
  } else {
    // Signed in the file: a negative height marks rows stored top to bottom. Held in 64 bits, even
    // the smallest 32-bit value can be negated.
    width = static_cast<std::int32_t>(b.u32(18));
    height = static_cast<std::int32_t>(b.u32(22));
    bpp = b.u16(28);
    compression = b.u32(30);
    colors_used = b.u32(46);
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
      const std::size_t count = compression == kBiAlphaBitfields ? 4 : 3;
      // Masks follow a 40-byte header; longer headers carry them inside.
      const std::size_t at = 14 + 40;
      if (!b.has(at, 4 * count)) return tl::unexpected(broken("BMP: маски"));
      for (std::size_t i = 0; i < count; ++i) masks[i] = b.u32(at + 4 * i);
      // With 56 bytes or more the header has room for an alpha mask after the three colour masks,
      // at offset 66.
      if (header >= 56) masks[3] = b.u32(at + 12);
      // Only after a 40-byte header do the masks lie between header and palette; in longer ones
      // the header size already includes them.
      if (header == 40) palette_at += 4 * count;
    }
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return tl::unexpected(broken("BMP: размер"));
  // Must come before the stride arithmetic and the pixel allocation, which both rely on bounded
  // sides.
  if (auto refusal = check_dimensions(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits))
    return tl::unexpected(*refusal);

  const bool fields = compression == kBiBitfields || compression == kBiAlphaBitfields;
  if (!(compression == kBiRgb || (fields && (bpp == 16 || bpp == 32))))
    return tl::unexpected(unsupported("сжатый BMP"));
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return tl::unexpected(unsupported("BMP с такой глубиной цвета"));
  // The layout without masks is five bits per channel, with the top bit unused; the alpha mask
  // stays 0, so pixels come out opaque.
  if (!fields && bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (!fields && bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;  // the fourth byte is padding

  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, 12 bytes.
  const std::size_t stride = ((w * bpp + 31) / 32) * 4;
  // This covers every row read in the loop below, which does no bounds checks of its own.
  if (!b.has(data_offset, stride * h)) return tl::unexpected(broken("BMP: файл обрывается"));

  std::size_t palette_size = 0;
  if (bpp <= 8) {
    // A count of 0 means the full palette, for example 16 entries at 4 bits.
    palette_size = colors_used ? colors_used : (1u << bpp);
    if (palette_size > 256 || !b.has(palette_at, palette_size * palette_entry))
      return tl::unexpected(broken("BMP: палитра"));
  }

  Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.layout = layout;
  const std::size_t channels = image.channels();
  image.pixels.assign(w * h * channels, 0);
  const Channel r(masks[0]), g(masks[1]), bl(masks[2]), a(masks[3]);

  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* src = input.data() + data_offset + stride * row;
    // Bottom-up is the usual order: with h = 10, stored row 0 goes to picture row 9.
    const std::size_t y = top_down ? row : h - 1 - row;
    std::uint8_t* dst = image.pixels.data() + y * w * channels;
    for (std::size_t x = 0; x < w; ++x, dst += channels) {
      std::uint8_t alpha = 255;
      if (bpp <= 8) {
        const std::size_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and takes
        // byte 1 shifted by 4; x = 3 takes the same byte shifted by 0.
        const std::uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index beyond a shortened palette leaves the pixel at its initial black.
        if (index < palette_size) {
          // Palette entries, like 24-bit pixels, are stored blue, green, red, so the order is
          // reversed.
          const std::uint8_t* p = input.data() + palette_at + index * palette_entry;
          dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
        }
      } else if (bpp == 24) {
        const std::uint8_t* p = src + 3 * x;
        dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
      } else {
        const std::uint32_t v = bpp == 16 ? (src[2 * x] | (src[2 * x + 1] << 8))
                                          : (src[4 * x] | (src[4 * x + 1] << 8) | (src[4 * x + 2] << 16) |
                                             (static_cast<std::uint32_t>(src[4 * x + 3]) << 24));
        dst[0] = r.of(v, 0), dst[1] = g.of(v, 0), dst[2] = bl.of(v, 0);
        // Without an alpha mask the pixel is opaque.
        alpha = a.of(v, 255);
      }
      if (channels == 4) dst[3] = alpha;
    }
  }
  return image;
}

}  // namespace files::detail
