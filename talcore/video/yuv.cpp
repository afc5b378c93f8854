#include "video/yuv.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// The band workers, kept between pictures: starting and joining threads
// for each 1080p picture cost as much as the conversion gained from them.
// One pool for the process (a screen and a camera broadcast may convert at
// once: their bands share the queue). Threads are added as a picture needs
// more helpers than there are, up to kMaxHelpers, and are joined when the
// pool goes at the end of the process.
class BandPool {
 public:
  static constexpr std::size_t kMaxHelpers = 7;  // 8 bands at most, the caller runs one

  struct Band {
    const std::uint8_t* rgb;
    std::uint32_t in_width, w, r0, rows;
    std::uint8_t* y_out;
    std::uint8_t* c_out;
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

  static void convert(const Band& b) { rgb_to_nv12_band(b.rgb, b.in_width, b.w, b.r0, b.rows, b.y_out, b.c_out); }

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
    if (!g_size_refusal_logged.exchange(true)) {
      const auto line = fmt::format(clientlog::tagged<clientlog::tags::kYuv, "кадр с невозможным размером {}x{} — выброшен (захват сломан)">(), width, height);
      if (options.log) options.log(line); else clientlog::append_line(line);
    }
    return std::nullopt;
  }
  Nv12Picture out;
  out.width = w;
  out.height = h;
  out.data.resize(std::size_t(w) * h * 3 / 2);  // not cleared: the bands write every byte
  unsigned n = options.processors;
  if (n == 0) n = std::thread::hardware_concurrency();
  const std::uint32_t t = band_workers(w, h, n);
  const std::uint32_t band = 2 * ((h / 2 + t - 1) / t);
  std::uint8_t* y_plane = out.data.data();
  std::uint8_t* c_plane = y_plane + std::size_t(w) * h;
  std::vector<BandPool::Band> bands;
  for (std::uint32_t r0 = 0; r0 < h; r0 += band) {
    const std::uint32_t rows = std::min(band, h - r0);
    bands.push_back(BandPool::Band{rgb.data(), width, w, r0, rows, y_plane + std::size_t(r0) * w, c_plane + std::size_t(r0 / 2) * w});
  }
  band_pool().run(bands);  // every band is written when this returns
  out.workers = static_cast<std::uint32_t>(bands.size());
  return out;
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
