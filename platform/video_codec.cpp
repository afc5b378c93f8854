// The NV12 copy-out shared by every decoder backend: a decoder's padded
// planes become one tight NV12 picture of the visible size.

#include <algorithm>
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
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* out = chroma + std::size_t(r) * width;
    const std::uint8_t* u = cb.data + r * cb.linesize;
    const std::uint8_t* v = cr.data + r * cr.linesize;
    for (std::uint32_t c = 0; c < pairs; ++c) {
      out[2 * c] = u[c];
      out[2 * c + 1] = v[c];
    }
  }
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
