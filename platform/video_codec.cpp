// The NV12 copy-out shared by every decoder backend: a decoder's padded
// planes become one tight NV12 picture of the visible size.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video_codec.h"

namespace platform {

namespace {

// Buffers handed back to decoders that went away (a stream restarted, a
// sender stopped): a later decoder's first picture is copied into one of
// them rather than into new pages the kernel must clear. Small: two
// buffers, 24 MiB in all (two 4K pictures).
constexpr std::size_t kSpareBuffers = 2;
constexpr std::size_t kSpareBytes = std::size_t(24) << 20;

struct SparePool {
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> buffers;  // oldest first
};

SparePool& spare_pool() {
  static SparePool pool;
  return pool;
}

// The picture's buffer: `buffer` (a picture the caller is done with) when
// it is given, else a new one. Only bytes beyond the buffer's old length are
// cleared here; what the planes do not cover is cleared by clear_uncovered,
// so a reused buffer is written once per byte, never zero-filled first.
tl::expected<DecodedPicture, CodecError> picture_for(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>&& buffer) {
  // Checked before the allocation: the size comes from a peer's stream.
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return tl::unexpected(CodecError{kCodecFail, "размер кадра вне 1–8192"});
  DecodedPicture p;
  const std::size_t luma = std::size_t(width) * height;
  if (buffer.capacity() < luma + luma / 2) {
    auto spare = take_spare_buffer(luma + luma / 2);
    if (spare.capacity() > buffer.capacity()) buffer = std::move(spare);
  }
  p.data = std::move(buffer);
  p.data.resize(luma + luma / 2);
  p.width = width;
  p.height = height;
  return p;
}

// Zero for what the copies did not write: luma rows from `luma_rows`,
// chroma from row `chroma_rows` on, and the last byte of each chroma row
// when only `chroma_bytes` (< width) of it were written.
void clear_uncovered(DecodedPicture& p, std::uint32_t luma_rows, std::uint32_t chroma_rows, std::uint32_t chroma_bytes) {
  const std::size_t w = p.width;
  std::uint8_t* y = p.data.data();
  std::uint8_t* c = y + w * p.height;
  if (luma_rows < p.height) std::memset(y + w * luma_rows, 0, w * (p.height - luma_rows));
  const std::uint32_t all_chroma = p.height / 2;
  const std::uint32_t written = std::min(chroma_rows, all_chroma);
  if (chroma_bytes < w)
    for (std::uint32_t r = 0; r < written; ++r) std::memset(c + w * r + chroma_bytes, 0, w - chroma_bytes);
  // To the end: with an odd height and width the chroma part is not a
  // whole number of rows, and its last bytes are no row's.
  std::uint8_t* tail = c + w * written;
  std::memset(tail, 0, static_cast<std::size_t>(p.data.data() + p.data.size() - tail));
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
#if defined(__SSE2__)
  // Sixteen pairs a step: the byte unpack is exactly the interleave.
  for (; c + 16 <= pairs; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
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

// The luma rows the plane holds, one memcpy per row (one for the whole
// plane when it is tight already); returns the rows written.
std::uint32_t copy_luma(DecodedPicture& p, const PlaneView& y) {
  if (!y.data) return 0;
  const std::uint32_t rows = std::min(y.rows, p.height);
  if (y.linesize == std::ptrdiff_t(p.width)) {
    std::memcpy(p.data.data(), y.data, std::size_t(rows) * p.width);
    return rows;
  }
  for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(p.data.data() + std::size_t(r) * p.width, y.data + r * y.linesize, p.width);
  return rows;
}

}  // namespace

tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cb, PlaneView cr, std::vector<std::uint8_t> buffer) {
  auto p = picture_for(width, height, std::move(buffer));
  if (!p) return p;
  const std::uint32_t luma_rows = copy_luma(*p, y);
  const std::uint32_t pairs = width / 2;
  std::uint32_t rows = 0;
  if (cb.data && cr.data) {
    rows = std::min({cb.rows, cr.rows, height / 2});
    std::uint8_t* chroma = p->data.data() + std::size_t(width) * height;
    for (std::uint32_t r = 0; r < rows; ++r)
      interleave_row(chroma + std::size_t(r) * width, cb.data + r * cb.linesize, cr.data + r * cr.linesize, pairs);
  }
  clear_uncovered(*p, luma_rows, rows, 2 * pairs);
  return p;
}

tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cbcr, std::vector<std::uint8_t> buffer) {
  auto p = picture_for(width, height, std::move(buffer));
  if (!p) return p;
  const std::uint32_t luma_rows = copy_luma(*p, y);
  std::uint32_t rows = 0;
  if (cbcr.data) {
    rows = std::min(cbcr.rows, height / 2);
    std::uint8_t* chroma = p->data.data() + std::size_t(width) * height;
    if (cbcr.linesize == std::ptrdiff_t(width)) {
      std::memcpy(chroma, cbcr.data, std::size_t(rows) * width);
    } else {
      for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(chroma + std::size_t(r) * width, cbcr.data + r * cbcr.linesize, width);
    }
  }
  clear_uncovered(*p, luma_rows, rows, width);
  return p;
}

HeldFrame picture_planes(std::span<const std::uint8_t> data, const HeldFrame& held, std::uint32_t width, std::uint32_t height) {
  if (held) return held;
  HeldFrame v;
  const std::size_t luma = std::size_t(width) * height;
  if (width == 0 || height == 0 || data.size() < luma + std::size_t(width) * (height / 2)) return v;
  v.plane[0] = data.data();
  v.plane[1] = data.data() + luma;
  v.stride[0] = v.stride[1] = std::ptrdiff_t(width);
  return v;
}

std::vector<std::uint8_t> tight_nv12(std::span<const std::uint8_t> data, const HeldFrame& held, std::uint32_t width, std::uint32_t height) {
  if (!held) return std::vector<std::uint8_t>(data.begin(), data.end());
  const std::uint32_t chroma_rows = (height + 1) / 2;
  const PlaneView y{held.plane[0], held.stride[0], height};
  auto p = held.layout == PlaneLayout::I420
               ? copy_out_nv12(width, height, y, PlaneView{held.plane[1], held.stride[1], chroma_rows},
                               PlaneView{held.plane[2], held.stride[2], chroma_rows})
               : copy_out_nv12(width, height, y, PlaneView{held.plane[1], held.stride[1], chroma_rows});
  if (!p) return {};
  return std::move(p->data);
}

bool same_pixels(std::span<const std::uint8_t> a_data, const HeldFrame& a_held, std::span<const std::uint8_t> b_data,
                 const HeldFrame& b_held, std::uint32_t width, std::uint32_t height) {
  if (!a_held && !b_held) return std::equal(a_data.begin(), a_data.end(), b_data.begin(), b_data.end());
  const HeldFrame a = picture_planes(a_data, a_held, width, height), b = picture_planes(b_data, b_held, width, height);
  if (!a.plane[0] || !b.plane[0]) return false;
  for (std::uint32_t r = 0; r < height; ++r)
    if (std::memcmp(a.plane[0] + r * a.stride[0], b.plane[0] + r * b.stride[0], width) != 0) return false;
  // The c-th pair of chroma row r: interleaved, or from the two planes.
  auto pair = [](const HeldFrame& p, std::uint32_t r, std::uint32_t c) {
    if (p.layout == PlaneLayout::I420) return std::pair(p.plane[1][r * p.stride[1] + c], p.plane[2][r * p.stride[2] + c]);
    const std::uint8_t* row = p.plane[1] + r * p.stride[1];
    return std::pair(row[2 * c], row[2 * c + 1]);
  };
  for (std::uint32_t r = 0; r < height / 2; ++r)
    for (std::uint32_t c = 0; c < width / 2; ++c)
      if (pair(a, r, c) != pair(b, r, c)) return false;
  return true;
}

void keep_spare_buffer(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kSpareBytes) return;
  SparePool& pool = spare_pool();
  std::lock_guard lock(pool.mutex);
  pool.buffers.push_back(std::move(buffer));
  std::size_t total = 0;
  for (const auto& b : pool.buffers) total += b.capacity();
  while (pool.buffers.size() > kSpareBuffers || total > kSpareBytes) {
    total -= pool.buffers.front().capacity();
    pool.buffers.pop_front();
  }
}

std::vector<std::uint8_t> take_spare_buffer(std::size_t bytes) {
  SparePool& pool = spare_pool();
  std::lock_guard lock(pool.mutex);
  // The smallest that holds `bytes`: a 720p stream leaves a 4K buffer for
  // a 4K one.
  auto best = pool.buffers.end();
  for (auto it = pool.buffers.begin(); it != pool.buffers.end(); ++it)
    if (it->capacity() >= bytes && (best == pool.buffers.end() || it->capacity() < best->capacity())) best = it;
  if (best == pool.buffers.end()) return {};
  std::vector<std::uint8_t> b = std::move(*best);
  pool.buffers.erase(best);
  return b;
}

std::size_t spare_buffers_kept() {
  SparePool& pool = spare_pool();
  std::lock_guard lock(pool.mutex);
  return pool.buffers.size();
}

tl::expected<DecodedPicture, CodecError> blank_nv12(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> buffer) {
  return copy_out_nv12(width, height, PlaneView{}, PlaneView{}, std::move(buffer));
}

}  // namespace platform
