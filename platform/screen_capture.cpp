// The sizes, crops and pixel pass shared by both capture paths.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "screen_capture.h"
#include "screen_pixels.h"

namespace platform {

// Fits the larger side into max_side, keeping proportions; 0 means no limit, and a smaller picture
// is not scaled up to it. 1920 × 1080 with max_side 1280 gives 1280 × 720; with no limit it gives
// 1920 × 1072, as 1080 is not a multiple of 16.
std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_side) {
  std::uint32_t tw = w, th = h;
  const std::uint32_t larger = std::max(w, h);
  if (max_side != 0 && max_side < larger) {
    const float s = static_cast<float>(max_side) / static_cast<float>(larger);
    tw = static_cast<std::uint32_t>(std::max(1L, std::lround(static_cast<float>(w) * s)));
    th = static_cast<std::uint32_t>(std::max(1L, std::lround(static_cast<float>(h) * s)));
  }
  // The NV12 conversion and the encoder take whole 16 × 16 blocks.
  tw = std::max<std::uint32_t>(16, tw / 16 * 16);
  th = std::max<std::uint32_t>(16, th / 16 * 16);
  return {tw, th};
}

// Turns an area in desktop coordinates into a rectangle relative to the output. The result has at
// least one pixel and stays inside the output, even when the area lies wholly outside it.
SourceRect crop_to_output(const ScreenRegion& output, const CaptureArea& area) {
  const int W = output.width, H = output.height;
  if (W <= 0 || H <= 0) return {};
  if (!area) return {0, 0, W, H};
  const int rx = area->x - output.x, ry = area->y - output.y;
  SourceRect r;
  r.x0 = std::clamp(rx, 0, W - 1);
  r.y0 = std::clamp(ry, 0, H - 1);
  // The part left of the output is taken off the width, so the right edge stays put: an area at x
  // 1820, 300 wide, on an output starting at 1920 keeps 200 columns from x0 = 0.
  const int usable_w = std::max(std::max(area->width, 1) - std::max(-rx, 0), 1);
  const int usable_h = std::max(std::max(area->height, 1) - std::max(-ry, 0), 1);
  r.w = std::max(std::min(W - r.x0, usable_w), 1);
  r.h = std::max(std::min(H - r.y0, usable_h), 1);
  return r;
}

// Right and bottom edges are exclusive, so a point on the border of two adjacent monitors belongs
// to one. Where monitors overlap, the first in the list wins.
std::optional<std::size_t> monitor_at(const std::vector<ScreenRegion>& monitors, ScreenPoint p) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    if (p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height) return i;
  }
  return std::nullopt;
}

namespace {

static_assert(std::endian::native == std::endian::little, "the pixel pass reads B, G, R, X as a little-endian word");

// One row at full width: four pixels (16 bytes) become three words of
// packed R, G, B. Per pixel, byteswap(X R G B) >> 8 is B G R in the low
// three bytes, i.e. R, G, B in memory order.
void row_unscaled(const std::uint8_t* s, std::uint8_t* d, int w) {
  int j = 0;
  for (; j + 4 <= w; j += 4, s += 16, d += 12) {
    std::uint32_t p[4];
    std::memcpy(p, s, 16);
    // B=1, G=2, R=3, X=0 loads as 0x00030201 and becomes 0x00010203, stored as the bytes 3, 2, 1.
    const std::uint32_t t0 = __builtin_bswap32(p[0]) >> 8, t1 = __builtin_bswap32(p[1]) >> 8, t2 = __builtin_bswap32(p[2]) >> 8,
                        t3 = __builtin_bswap32(p[3]) >> 8;
    // Stored as one 8-byte and one 4-byte word: three 4-byte words through
    // a buffer make the compiler reload them 8 bytes wide, which stalls.
    const std::uint64_t lo = std::uint64_t(t0 | t1 << 24) | std::uint64_t(t1 >> 8 | t2 << 16) << 32;
    // lo already holds t0, t1 and the R and G of t2; this adds the B of t2 and all of t3.
    const std::uint32_t hi = t2 >> 16 | t3 << 8;
    std::memcpy(d, &lo, 8);
    std::memcpy(d + 8, &hi, 4);
  }
  // The last one to three pixels go singly, since a 16-byte load could run past the end of the
  // row.
  for (; j < w; ++j, s += 4, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

// `src` sampled at ow × oh (nearest neighbour), packed R, G, B.
RgbImage sample_rgb(const std::uint8_t* bgrx, std::size_t pitch, const SourceRect& src, std::uint32_t ow, std::uint32_t oh) {
  RgbImage out;
  out.width = ow;
  out.height = oh;
  out.rgb.resize(std::size_t(ow) * oh * 3);
  const bool same_width = ow == static_cast<std::uint32_t>(src.w);
  std::vector<std::uint32_t> columns;
  if (!same_width) {
    columns.resize(ow);
    // Source columns are worked out once and reused for each row. Going from 1920 to 1280 picks 0,
    // 1, 3, 4 and so on; j stays below ow, so the index stays inside the crop.
    for (std::uint32_t j = 0; j < ow; ++j)
      columns[j] = static_cast<std::uint32_t>(src.x0) + static_cast<std::uint32_t>(std::uint64_t(j) * src.w / ow);
  }
  for (std::uint32_t i = 0; i < oh; ++i) {
    // Rows are sampled the same way even at equal width, so height may still scale when
    // row_unscaled is used.
    const std::size_t row = static_cast<std::size_t>(src.y0) + static_cast<std::size_t>(std::uint64_t(i) * src.h / oh);
    const std::uint8_t* s = bgrx + row * pitch;
    std::uint8_t* d = out.rgb.data() + std::size_t(i) * ow * 3;
    if (same_width) {
      row_unscaled(s + std::size_t(src.x0) * 4, d, src.w);
      continue;
    }
    for (std::uint32_t j = 0; j < ow; ++j, d += 3) {
      const std::uint8_t* p = s + std::size_t(columns[j]) * 4;
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
    }
  }
  return out;
}

}  // namespace

// Works out the output size itself, unlike view_to_rgb, whose view already carries it.
RgbImage bgrx_to_rgb(const std::uint8_t* bgrx, std::size_t pitch, const SourceRect& src, std::uint32_t max_side) {
  if (src.w <= 0 || src.h <= 0 || !bgrx) return {};
  const auto [ow, oh] = capture_size(static_cast<std::uint32_t>(src.w), static_cast<std::uint32_t>(src.h), max_side);
  return sample_rgb(bgrx, pitch, src, ow, oh);
}

// The crop starts at 0, 0 because v.bgrx is taken as the first pixel of the wanted part. Rejecting
// zero sizes also keeps sample_rgb from dividing by zero.
RgbImage view_to_rgb(const ScreenView& v) {
  if (!v.bgrx || v.src_width == 0 || v.src_height == 0 || v.width == 0 || v.height == 0) return {};
  return sample_rgb(v.bgrx, v.pitch, SourceRect{0, 0, static_cast<int>(v.src_width), static_cast<int>(v.src_height)}, v.width,
                    v.height);
}

GrabResult ScreenDuplication::grab_frame(const CaptureArea& area, std::uint32_t max_side) {
  ViewResult v = grab_view(area, max_side);
  GrabResult r;
  r.lost = v.lost;
  // The conversion copies the pixels, so the picture does not depend on the view's memory after v
  // is gone.
  if (v.view) r.picture = view_to_rgb(*v.view);
  return r;
}

std::optional<ScreenPicture> ScreenCapture::capture_plain_view(const CaptureArea& area, std::uint32_t max_side) {
  auto rgb = capture_plain(area, max_side);
  if (!rgb || rgb->width == 0 || rgb->height == 0) return std::nullopt;
  // Four bytes per pixel: the packed RGB is widened back to B, G, R, X, with X set to 0.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(rgb->width) * rgb->height * 4);
  for (std::size_t i = 0, n = std::size_t(rgb->width) * rgb->height; i < n; ++i) {
    (*bytes)[4 * i] = rgb->rgb[3 * i + 2];
    (*bytes)[4 * i + 1] = rgb->rgb[3 * i + 1];
    (*bytes)[4 * i + 2] = rgb->rgb[3 * i];
    (*bytes)[4 * i + 3] = 0;
  }
  ScreenPicture p;
  // Scaling is already done, so source and output sizes are equal. The data pointer stays valid
  // after the move below, which hands over the shared_ptr and leaves the vector in place; p.owner
  // must outlive any use of the view.
  p.view = ScreenView{bytes->data(), std::size_t(rgb->width) * 4, rgb->width, rgb->height, rgb->width, rgb->height};
  p.owner = std::move(bytes);
  return p;
}

}  // namespace platform
