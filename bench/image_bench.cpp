// Pictures: compressing a large photo to a byte budget against one decode
// of the same photo (what any display of it costs anyway), the Lanczos3
// reduction against the triangle one on the same picture, and the photo
// viewer's decode and fit of a 6,000 × 4,000 JPEG against libjpeg-turbo's
// bare decode of it. Each benchmark times its operation and the baseline
// in the same iterations and reports the ratio (vs_decode, vs_triangle,
// vs_libjpeg).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "files/jpeg_codec.h"
#include "files/resize.h"
#include "textures/avatar/avatar.h"
#include "ui/views/views.h"

#include <cstdio>
#include <jpeglib.h>

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A 4000 x 3000 photo-like picture: gradients, a check pattern and noise,
// so that neither its PNG nor its full-size JPEG fits the feedback budget.
files::Image photo() {
  constexpr std::uint32_t w = 4000, h = 3000;
  files::Image im{w, h, files::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = im.pixels.data() + (std::size_t{y} * w + x) * 3;
      const int check = ((x / 40) + (y / 40)) % 2 ? 180 : 60;
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise(gen), 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise(gen), 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(check + noise(gen), 0, 255));
    }
  return im;
}

const std::vector<std::uint8_t>& photo_jpeg() {
  static const std::vector<std::uint8_t> bytes = *files::encode_jpeg_baseline(photo(), 85);
  return bytes;
}

void BM_CompressToLimit(benchmark::State& bm) {
  const auto& jpeg = photo_jpeg();
  double op_s = 0, base_s = 0;
  std::size_t out_bytes = 0;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    auto out = avatar::compress_to_limit(jpeg, 1000, 57'344);
    const auto t1 = Clock::now();
    auto decoded = avatar::decode_image(jpeg);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(decoded);
    if (out) out_bytes = out->size();
    op_s += seconds(t0, t1);
    base_s += seconds(t1, t2);
    bm.SetIterationTime(seconds(t0, t1));
  }
  bm.counters["vs_decode"] = base_s > 0 ? op_s / base_s : 0;
  bm.counters["input_bytes"] = static_cast<double>(jpeg.size());
  bm.counters["output_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_CompressToLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Lanczos3(benchmark::State& bm) {
  const files::Image src = photo();
  double op_s = 0, base_s = 0;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    auto l = files::resize_lanczos3(src, 1000, 750);
    const auto t1 = Clock::now();
    auto t = files::resize_triangle(src, 1000, 750);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(l.pixels.data());
    benchmark::DoNotOptimize(t.pixels.data());
    op_s += seconds(t0, t1);
    base_s += seconds(t1, t2);
    bm.SetIterationTime(seconds(t0, t1));
  }
  bm.counters["vs_triangle"] = base_s > 0 ? op_s / base_s : 0;
}
BENCHMARK(BM_Lanczos3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A 6,000 × 4,000 photo-like JPEG (gradients and noise), as a phone sends it.
const std::vector<std::uint8_t>& big_photo_jpeg() {
  static const std::vector<std::uint8_t> bytes = [] {
    constexpr std::uint32_t w = 6000, h = 4000;
    files::Image im{w, h, files::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> noise(-10, 10);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* p = im.pixels.data() + (std::size_t{y} * w + x) * 3;
        p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise(gen), 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise(gen), 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(128 + noise(gen), 0, 255));
      }
    return *files::encode_jpeg_baseline(im, 85);
  }();
  return bytes;
}

// libjpeg-turbo alone: the whole picture decoded to RGB, nothing else.
std::size_t bare_libjpeg_decode(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t row = std::size_t{cinfo.output_width} * cinfo.output_components;
  out.resize(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = out.data() + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out.size();
}

void BM_PhotoViewerDecodeFit(benchmark::State& bm) {
  const auto& jpeg = big_photo_jpeg();
  double op_s = 0, base_s = 0;
  std::uint32_t fitted_w = 0, fitted_h = 0;
  std::vector<std::uint8_t> rgb;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    auto picture = ui::prepare_photo(jpeg, {});
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(bare_libjpeg_decode(jpeg, rgb));
    const auto t2 = Clock::now();
    if (picture) fitted_w = picture->width, fitted_h = picture->height;
    op_s += seconds(t0, t1);
    base_s += seconds(t1, t2);
    bm.SetIterationTime(seconds(t0, t1));
  }
  bm.counters["vs_libjpeg"] = base_s > 0 ? op_s / base_s : 0;
  bm.counters["fitted_width"] = fitted_w;
  bm.counters["fitted_height"] = fitted_h;
}
BENCHMARK(BM_PhotoViewerDecodeFit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
