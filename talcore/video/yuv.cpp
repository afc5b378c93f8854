#include "video/yuv.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "clientlog/client_log.h"
#include "clientlog/tags.h"

namespace video::yuv {

namespace {

std::atomic<bool> g_size_refusal_logged{false};
std::atomic<std::size_t> g_band_threads_started{0};

// One band: rows [r0, r0 + rows) of the picture, its own luma and chroma
// slices of the output.
void rgb_to_nv12_band(const std::uint8_t* rgb, std::uint32_t in_width, std::uint32_t w, std::uint32_t r0, std::uint32_t rows,
                      std::uint8_t* y_out, std::uint8_t* c_out) {
  const std::size_t stride = std::size_t(in_width) * 3;
  for (std::uint32_t i = 0; i < rows; ++i) luma_row(rgb + (r0 + i) * stride, y_out + std::size_t(i) * w, w);
  for (std::uint32_t j = 0; j < rows / 2; ++j) {
    const std::uint8_t* a = rgb + (r0 + 2 * j) * stride;
    const std::uint8_t* b = a + stride;
    std::uint8_t* c = c_out + std::size_t(j) * w;
    for (std::uint32_t k = 0; k < w / 2; ++k) {
      const std::uint8_t* p = a + 6 * k;
      const std::uint8_t* q = b + 6 * k;
      const int r = (p[0] + p[3] + q[0] + q[3] + 2) >> 2;
      const int g = (p[1] + p[4] + q[1] + q[4] + 2) >> 2;
      const int bl = (p[2] + p[5] + q[2] + q[5] + 2) >> 2;
      c[2 * k] = cb_of(r, g, bl);
      c[2 * k + 1] = cr_of(r, g, bl);
    }
  }
}

// What a band of each conversion needs besides its rows.
struct RgbJob {
  const std::uint8_t* rgb;
  std::uint32_t in_width, w;
  std::uint8_t* y_plane;
  std::uint8_t* c_plane;
};
void rgb_band(const void* job, std::uint32_t r0, std::uint32_t rows) {
  const auto& j = *static_cast<const RgbJob*>(job);
  rgb_to_nv12_band(j.rgb, j.in_width, j.w, r0, rows, j.y_plane + std::size_t(r0) * j.w, j.c_plane + std::size_t(r0 / 2) * j.w);
}

struct BgrxJob {
  const BgrxView* view;
  const std::uint32_t* columns;  // source column of each output column; null when the width is the source's
  std::uint32_t w;               // the output width (even)
  std::uint8_t* y_plane;
  std::uint8_t* c_plane;
};
const std::uint8_t* source_row(const BgrxView& v, std::uint32_t i) {
  return v.bgrx + static_cast<std::size_t>(std::uint64_t(i) * v.src_height / v.height) * v.pitch;
}
// A scaled row: the sampled pixels gathered into `out` (w words), small
// enough to stay in the cache for the conversion that reads it next.
void gather_row(const std::uint8_t* src, const std::uint32_t* columns, std::uint32_t w, std::uint32_t* out) {
  const auto* p = reinterpret_cast<const std::uint32_t*>(src);
  for (std::uint32_t j = 0; j < w; ++j) std::memcpy(out + j, p + columns[j], 4);
}
void bgrx_band(const void* job, std::uint32_t r0, std::uint32_t rows) {
  const auto& j = *static_cast<const BgrxJob*>(job);
  std::vector<std::uint32_t> tmp(j.columns ? std::size_t(j.w) * 2 : 0);
  for (std::uint32_t i = r0; i < r0 + rows; i += 2) {
    const std::uint8_t* a = source_row(*j.view, i);
    const std::uint8_t* b = source_row(*j.view, i + 1);
    if (j.columns) {
      gather_row(a, j.columns, j.w, tmp.data());
      gather_row(b, j.columns, j.w, tmp.data() + j.w);
      a = reinterpret_cast<const std::uint8_t*>(tmp.data());
      b = reinterpret_cast<const std::uint8_t*>(tmp.data() + j.w);
    }
    std::uint8_t* ya = j.y_plane + std::size_t(i) * j.w;
    bgrx_rows(a, b, ya, ya + j.w, j.c_plane + std::size_t(i / 2) * j.w, j.w);
  }
}

// The band workers, kept between pictures: starting and joining threads
// for each 1080p picture cost as much as the conversion gained from them.
// One pool for the process (a screen and a camera broadcast may convert at
// once: their bands share the queue). Threads are added as a picture needs
// more helpers than there are, up to kMaxHelpers, and are joined when the
// pool goes at the end of the process.
class BandPool {
 public:
  static constexpr std::size_t kMaxHelpers = 7;  // 8 bands at most, the caller runs one

  // Rows [r0, r0 + rows) of one picture's conversion `job`.
  struct Band {
    void (*convert)(const void* job, std::uint32_t r0, std::uint32_t rows);
    const void* job;
    std::uint32_t r0, rows;
  };

  // One picture's bands: the caller's thread converts the first and waits
  // for the others.
  void run(const std::vector<Band>& bands) {
    if (bands.empty()) return;
    Batch batch;
    bool alone = false;
    {
      std::lock_guard lock(mutex_);
      // The process is ending while a broadcast still converts: no new
      // helper is started, the caller does every band itself.
      alone = stopping_;
      const std::size_t helpers = alone ? 0 : std::min(bands.size() - 1, kMaxHelpers);
      while (threads_.size() < helpers) {
        threads_.emplace_back([this] { work(); });
        g_band_threads_started.fetch_add(1);
      }
      if (!alone) {
        batch.left = bands.size() - 1;
        for (std::size_t i = 1; i < bands.size(); ++i) queue_.push_back(Job{bands[i], &batch});
      }
    }
    if (alone) {
      for (const Band& b : bands) convert(b);
      return;
    }
    wake_.notify_all();
    convert(bands[0]);
    std::unique_lock lock(mutex_);
    batch.done.wait(lock, [&] { return batch.left == 0; });
  }

  ~BandPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  struct Batch {
    std::size_t left = 0;
    std::condition_variable done;
  };
  struct Job {
    Band band;
    Batch* batch;
  };

  static void convert(const Band& b) { b.convert(b.job, b.r0, b.rows); }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      convert(job.band);
      lock.lock();
      // The waiter checks `left` under the same lock, so the batch lives
      // until this notify is done.
      if (--job.batch->left == 0) job.batch->done.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Kept: worker threads that hold no result between calls; a test sees
// only the frames it converts.
BandPool& band_pool() {
  static BandPool pool;
  return pool;
}

void refuse_size(std::uint32_t width, std::uint32_t height, const ConvertOptions& options) {
  if (g_size_refusal_logged.exchange(true)) return;
  const auto line = fmt::format(clientlog::tagged<clientlog::tags::kYuv, "кадр с невозможным размером {}x{} — выброшен (захват сломан)">(), width, height);
  if (options.log)
    options.log(line);
  else
    clientlog::append_line(line);
}

// A w × h picture's rows in bands of even height, one per band worker;
// returns the number of bands.
std::uint32_t run_bands(void (*convert)(const void*, std::uint32_t, std::uint32_t), const void* job, std::uint32_t w, std::uint32_t h,
                        unsigned processors) {
  const std::uint32_t t = band_workers(w, h, processors);
  const std::uint32_t band = 2 * ((h / 2 + t - 1) / t);
  std::vector<BandPool::Band> bands;
  for (std::uint32_t r0 = 0; r0 < h; r0 += band) bands.push_back(BandPool::Band{convert, job, r0, std::min(band, h - r0)});
  band_pool().run(bands);
  return static_cast<std::uint32_t>(bands.size());
}

}  // namespace

std::size_t band_threads_started() { return g_band_threads_started.load(); }

void luma_row_scalar(const std::uint8_t* rgb, std::uint8_t* y, std::uint32_t w) {
  for (std::uint32_t x = 0; x < w; ++x) y[x] = luma_of(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
}

void luma_row(const std::uint8_t* rgb, std::uint8_t* y, std::uint32_t w) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  // 16 pixels (48 bytes) a step: the three planes pulled apart by four
  // rounds of byte unpacking, then the formula in unsigned 16-bit lanes
  // (the sum stays below 65,536, so wrapping adds never happen).
  const __m128i zero = _mm_setzero_si128();
  const __m128i kr = _mm_set1_epi16(47), kg = _mm_set1_epi16(157), kb = _mm_set1_epi16(16);
  const __m128i round = _mm_set1_epi16(128), off = _mm_set1_epi16(16);
  for (; x + 16 <= w; x += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(rgb + 3 * x);
    const __m128i t00 = _mm_loadu_si128(p), t01 = _mm_loadu_si128(p + 1), t02 = _mm_loadu_si128(p + 2);
    const __m128i t10 = _mm_unpacklo_epi8(t00, _mm_unpackhi_epi64(t01, t01));
    const __m128i t11 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t00, t00), t02);
    const __m128i t12 = _mm_unpacklo_epi8(t01, _mm_unpackhi_epi64(t02, t02));
    const __m128i t20 = _mm_unpacklo_epi8(t10, _mm_unpackhi_epi64(t11, t11));
    const __m128i t21 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t10, t10), t12);
    const __m128i t22 = _mm_unpacklo_epi8(t11, _mm_unpackhi_epi64(t12, t12));
    const __m128i t30 = _mm_unpacklo_epi8(t20, _mm_unpackhi_epi64(t21, t21));
    const __m128i t31 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t20, t20), t22);
    const __m128i t32 = _mm_unpacklo_epi8(t21, _mm_unpackhi_epi64(t22, t22));
    const __m128i r = _mm_unpacklo_epi8(t30, _mm_unpackhi_epi64(t31, t31));
    const __m128i g = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t30, t30), t32);
    const __m128i b = _mm_unpacklo_epi8(t31, _mm_unpackhi_epi64(t32, t32));
    auto half = [&](__m128i rr, __m128i gg, __m128i bb) {
      __m128i s = _mm_add_epi16(_mm_mullo_epi16(rr, kr), _mm_mullo_epi16(gg, kg));
      s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(bb, kb), round));
      return _mm_add_epi16(_mm_srli_epi16(s, 8), off);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(lo, hi));
  }
#endif
  luma_row_scalar(rgb + 3 * x, y + x, w - x);
}

std::uint32_t band_workers(std::uint32_t w, std::uint32_t h, unsigned processors) {
  const std::uint64_t p = std::uint64_t(w) * h;
  const unsigned n = processors == 0 ? 4 : processors;
  if (p < 1'000'000) return 1;
  if (p < 4'000'000) return 2;
  if (p < 16'000'000) return std::min(n, 4u);
  return std::min(n, 8u);
}

std::optional<Nv12Picture> rgb_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       const ConvertOptions& options) {
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(height), &need) || __builtin_mul_overflow(need, 3u, &need))
    return std::nullopt;
  const std::uint32_t w = width & ~15u, h = height & ~15u;
  if (w == 0 || h == 0 || rgb.size() < need) return std::nullopt;
  if (w > kMaxNv12Side || h > kMaxNv12Side) {
    refuse_size(width, height, options);
    return std::nullopt;
  }
  Nv12Picture out;
  out.width = w;
  out.height = h;
  out.data.resize(std::size_t(w) * h * 3 / 2);  // not cleared: the bands write every byte
  unsigned n = options.processors;
  if (n == 0) n = std::thread::hardware_concurrency();
  std::uint8_t* y_plane = out.data.data();
  const RgbJob job{rgb.data(), width, w, y_plane, y_plane + std::size_t(w) * h};
  out.workers = run_bands(rgb_band, &job, w, h, n);  // every band is written when this returns
  return out;
}

std::optional<Nv12Picture> bgrx_to_nv12(const BgrxView& v, const ConvertOptions& options, PictureBytes reuse) {
  const std::uint32_t w = v.width & ~1u, h = v.height & ~1u;
  if (!v.bgrx || w == 0 || h == 0 || v.src_width == 0 || v.src_height == 0 || v.pitch < std::size_t(v.src_width) * 4)
    return std::nullopt;
  if (w > kMaxNv12Side || h > kMaxNv12Side || v.src_width > kMaxNv12Side || v.src_height > kMaxNv12Side) {
    refuse_size(v.width, v.height, options);
    return std::nullopt;
  }
  Nv12Picture out;
  out.width = w;
  out.height = h;
  out.data = std::move(reuse);
  out.data.resize(std::size_t(w) * h * 3 / 2);  // not cleared: the bands write every byte
  std::vector<std::uint32_t> columns;
  if (v.width != v.src_width) {
    columns.resize(w);
    for (std::uint32_t j = 0; j < w; ++j) columns[j] = static_cast<std::uint32_t>(std::uint64_t(j) * v.src_width / v.width);
  }
  unsigned n = options.processors;
  if (n == 0) n = std::thread::hardware_concurrency();
  std::uint8_t* y_plane = out.data.data();
  const BgrxJob job{&v, columns.empty() ? nullptr : columns.data(), w, y_plane, y_plane + std::size_t(w) * h};
  if (std::uint64_t(w) * h <= kBgrxOneBand) {
    bgrx_band(&job, 0, h);
    out.workers = 1;
  } else {
    out.workers = run_bands(bgrx_band, &job, w, h, n);
  }
  return out;
}

std::vector<std::uint8_t> bgrx_to_rgba(const BgrxView& v) {
  std::vector<std::uint8_t> out;
  if (!v.bgrx || v.width == 0 || v.height == 0 || v.src_width == 0 || v.src_height == 0 ||
      v.pitch < std::size_t(v.src_width) * 4 || v.width > kMaxNv12Side || v.height > kMaxNv12Side)
    return out;
  out.resize(std::size_t(v.width) * v.height * 4);
  std::vector<std::uint32_t> columns(v.width);
  for (std::uint32_t j = 0; j < v.width; ++j) columns[j] = static_cast<std::uint32_t>(std::uint64_t(j) * v.src_width / v.width);
  auto* d = reinterpret_cast<std::uint32_t*>(out.data());
  for (std::uint32_t i = 0; i < v.height; ++i) {
    const std::uint8_t* row = source_row(v, i);
    for (std::uint32_t j = 0; j < v.width; ++j, ++d) {
      std::uint32_t p;
      std::memcpy(&p, row + std::size_t(columns[j]) * 4, 4);
      // X R G B (a little-endian B, G, R, X word) → A B G R (R, G, B, A in memory).
      *d = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
    }
  }
  return out;
}

void bgrx_rows_scalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* c,
                      std::uint32_t w) {
  for (std::uint32_t x = 0; x + 1 < w; x += 2) {
    const std::uint8_t* p = a + 4 * x;
    const std::uint8_t* q = b + 4 * x;
    ya[x] = luma_of(p[2], p[1], p[0]);
    ya[x + 1] = luma_of(p[6], p[5], p[4]);
    yb[x] = luma_of(q[2], q[1], q[0]);
    yb[x + 1] = luma_of(q[6], q[5], q[4]);
    const int r = (p[2] + p[6] + q[2] + q[6] + 2) >> 2;
    const int g = (p[1] + p[5] + q[1] + q[5] + 2) >> 2;
    const int bl = (p[0] + p[4] + q[0] + q[4] + 2) >> 2;
    c[x] = cb_of(r, g, bl);
    c[x + 1] = cr_of(r, g, bl);
  }
}

void bgrx_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* c, std::uint32_t w) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  // 16 pixels of both rows a step. Each channel is cut out of the 32-bit
  // words and packed to 16-bit lanes; luma in unsigned 16-bit lanes (the
  // sum stays below 65,536); chroma from the pairwise sums (madd) of the two
  // rows' lanes, then the formulas in signed 16-bit lanes (|112·255| fits),
  // shifted arithmetically as the scalar formula is.
  const __m128i byte = _mm_set1_epi32(0xFF), ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
  const __m128i kr = _mm_set1_epi16(47), kg = _mm_set1_epi16(157), kb = _mm_set1_epi16(16);
  const __m128i round = _mm_set1_epi16(128), off = _mm_set1_epi16(16), mid = _mm_set1_epi16(128);
  const __m128i k112 = _mm_set1_epi16(112), k26 = _mm_set1_epi16(26), k86 = _mm_set1_epi16(86), k10 = _mm_set1_epi16(10),
                k102 = _mm_set1_epi16(102);
  struct Channels {
    __m128i r, g, b;  // 8 pixels, 16-bit lanes
  };
  auto channels = [&](const std::uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    Channels ch;
    ch.b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
    ch.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
    ch.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
    return ch;
  };
  auto luma = [&](const Channels& ch) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(ch.r, kr), _mm_mullo_epi16(ch.g, kg));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(ch.b, kb), round));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), off);
  };
  // The rounded means of 2 × 2 blocks of 8 pixels of each row: 4 in 32-bit lanes.
  auto means = [&](__m128i top, __m128i bottom) {
    return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(top, bottom), ones), two), 2);
  };
  for (; x + 16 <= w; x += 16) {
    const Channels a0 = channels(a + 4 * x), a1 = channels(a + 4 * x + 32);
    const Channels b0 = channels(b + 4 * x), b1 = channels(b + 4 * x + 32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ya + x), _mm_packus_epi16(luma(a0), luma(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yb + x), _mm_packus_epi16(luma(b0), luma(b1)));
    const __m128i r = _mm_packs_epi32(means(a0.r, b0.r), means(a1.r, b1.r));
    const __m128i g = _mm_packs_epi32(means(a0.g, b0.g), means(a1.g, b1.g));
    const __m128i bl = _mm_packs_epi32(means(a0.b, b0.b), means(a1.b, b1.b));
    const __m128i cb = _mm_add_epi16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(bl, k112), _mm_mullo_epi16(r, k26)), _mm_mullo_epi16(g, k86)), 8),
        mid);
    const __m128i cr = _mm_add_epi16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(r, k112), _mm_mullo_epi16(bl, k10)), _mm_mullo_epi16(g, k102)), 8),
        mid);
    // Cb in the low byte of each lane, Cr in the high one: Cb, Cr in memory.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), _mm_or_si128(cb, _mm_slli_epi16(cr, 8)));
  }
#endif
  bgrx_rows_scalar(a + 4 * x, b + 4 * x, ya + x, yb + x, c + x, w - x);
}

RgbPicture downscale_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const std::uint32_t m = std::max(width, height);
  const std::uint64_t need = std::uint64_t(width) * height * 3;
  if (max_side >= m || rgb.size() < need) return RgbPicture{{rgb.begin(), rgb.end()}, width, height};
  const float s = static_cast<float>(max_side) / static_cast<float>(m);
  auto side = [&](std::uint32_t v) {
    const float f = static_cast<float>(v) * s;
    const std::uint32_t r = f >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f);
    return std::max(r, 1u);
  };
  const std::uint32_t nw = side(width), nh = side(height);
  RgbPicture out{std::vector<std::uint8_t>(std::size_t(nw) * nh * 3), nw, nh};
  for (std::uint32_t i = 0; i < nh; ++i) {
    const std::uint64_t sy = std::uint64_t(height) * i / nh;
    const std::uint8_t* src = rgb.data() + sy * width * 3;
    std::uint8_t* dst = out.rgb.data() + std::size_t(i) * nw * 3;
    for (std::uint32_t j = 0; j < nw; ++j) {
      const std::uint64_t sx = std::uint64_t(j) * width / nw;
      std::copy_n(src + sx * 3, 3, dst + std::size_t(j) * 3);
    }
  }
  return out;
}

}  // namespace video::yuv
