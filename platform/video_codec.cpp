// The NV12 copy-out shared by every decoder backend: a decoder's padded
// planes become one tight NV12 picture of the visible size.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "video_codec.h"

namespace platform {

namespace {

tl::expected<DecodedPicture, CodecError> blank_picture(std::uint32_t width, std::uint32_t height) {
  // Checked before the allocation: the size comes from a peer's stream.
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return tl::unexpected(CodecError{kCodecFail, "размер кадра вне 1–8192"});
  DecodedPicture p;
  const std::size_t luma = std::size_t(width) * height;
  p.data.assign(luma + luma / 2, 0);
  p.width = width;
  p.height = height;
  return p;
}

// The low four bytes of `x` spread to the even bytes of the result.
inline std::uint64_t spread_bytes(std::uint32_t x) {
  std::uint64_t v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  return v;
}

// One chroma row: cb and cr interleaved, eight bytes out per four pairs
// (a word at a time: the byte loop was most of the copy-out's time).
void interleave_row(std::uint8_t* out, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t pairs) {
  std::uint32_t c = 0;
  for (; c + 4 <= pairs; c += 4) {
    std::uint32_t a = 0, b = 0;
    std::memcpy(&a, u + c, 4);
    std::memcpy(&b, v + c, 4);
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      w = spread_bytes(a) | (spread_bytes(b) << 8);
    } else {
      w = (spread_bytes(a) << 8) | spread_bytes(b);
    }
    std::memcpy(out + 2 * c, &w, 8);
  }
  for (; c < pairs; ++c) {
    out[2 * c] = u[c];
    out[2 * c + 1] = v[c];
  }
}

void copy_luma(DecodedPicture& p, const PlaneView& y) {
  if (!y.data) return;
  const std::uint32_t rows = std::min(y.rows, p.height);
  for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(p.data.data() + std::size_t(r) * p.width, y.data + r * y.linesize, p.width);
}

}  // namespace

tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cb, PlaneView cr) {
  auto p = blank_picture(width, height);
  if (!p) return p;
  copy_luma(*p, y);
  if (!cb.data || !cr.data) return p;
  const std::uint32_t pairs = width / 2;
  const std::uint32_t rows = std::min({cb.rows, cr.rows, height / 2});
  std::uint8_t* chroma = p->data.data() + std::size_t(width) * height;
  for (std::uint32_t r = 0; r < rows; ++r)
    interleave_row(chroma + std::size_t(r) * width, cb.data + r * cb.linesize, cr.data + r * cr.linesize, pairs);
  return p;
}

tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cbcr) {
  auto p = blank_picture(width, height);
  if (!p) return p;
  copy_luma(*p, y);
  if (!cbcr.data) return p;
  const std::uint32_t rows = std::min(cbcr.rows, height / 2);
  std::uint8_t* chroma = p->data.data() + std::size_t(width) * height;
  for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(chroma + std::size_t(r) * width, cbcr.data + r * cbcr.linesize, width);
  return p;
}

}  // namespace platform
