// RGB → NV12 and the shrink before it: the fixed vectors and sizes, the
// band split, SIMD luma against the plain formula, and libswscale (an
// independent converter) on gradients and noise. The screen's B, G, R, X
// pass likewise: against libswscale from AV_PIX_FMT_BGR0 over a table of
// sizes and strides, its SIMD rows against the plain ones, its sampling
// against the formulas pixel by pixel, and the RGBA preview's bytes.

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "video/yuv.h"

namespace {

namespace yuv = video::yuv;

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> v(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < v.size(); i += 3) v[i] = r, v[i + 1] = g, v[i + 2] = b;
  return v;
}

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(std::size_t(w) * h * 3);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &v[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2));
    }
  return v;
}

std::vector<std::uint8_t> bytes(const yuv::PictureBytes& b) { return {b.begin(), b.end()}; }

// The formulas pixel by pixel over the top-left w × h of a picture of
// in_width columns.
std::vector<std::uint8_t> reference_nv12(const std::vector<std::uint8_t>& rgb, std::uint32_t in_width, std::uint32_t w,
                                         std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &rgb[(std::size_t(y) * in_width + x) * 3]; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * w + x] = yuv::luma_of(px(x, y)[0], px(x, y)[1], px(x, y)[2]);
  for (std::uint32_t j = 0; j < h / 2; ++j)
    for (std::uint32_t k = 0; k < w / 2; ++k) {
      int m[3];
      for (int ch = 0; ch < 3; ++ch)
        m[ch] = (px(2 * k, 2 * j)[ch] + px(2 * k + 1, 2 * j)[ch] + px(2 * k, 2 * j + 1)[ch] + px(2 * k + 1, 2 * j + 1)[ch] + 2) >> 2;
      const std::size_t c = std::size_t(w) * h + std::size_t(j) * w + 2 * k;
      out[c] = yuv::cb_of(m[0], m[1], m[2]);
      out[c + 1] = yuv::cr_of(m[0], m[1], m[2]);
    }
  return out;
}

yuv::ConvertOptions quiet(unsigned n = 4) {
  return {.processors = n, .log = [](std::string_view) {}};
}

TEST(Nv12, SolidColours) {
  struct Case {
    std::uint8_t r, g, b, y, cb, cr;
  };
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {128, 128, 128, 126, 128, 128},
                        {255, 0, 0, 63, 102, 239}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    auto out = yuv::rgb_to_nv12(solid(48, 32, c.r, c.g, c.b), 48, 32, quiet());
    ASSERT_TRUE(out);
    const std::size_t luma = 48 * 32;
    for (std::size_t i = 0; i < luma; ++i) ASSERT_EQ(out->data[i], c.y) << i;
    for (std::size_t i = luma; i < out->data.size(); i += 2) {
      ASSERT_EQ(out->data[i], c.cb) << i;
      ASSERT_EQ(out->data[i + 1], c.cr) << i;
    }
  }
}

TEST(Nv12, SizesAndWorkers) {
  struct Case {
    std::uint32_t w, h;
    unsigned n;
    std::uint32_t ow, oh, workers;
  };
  const Case cases[] = {
      {1920, 1080, 8, 1920, 1072, 2}, {3840, 2160, 2, 3840, 2160, 2}, {3840, 2160, 8, 3840, 2160, 4},
      {999, 999, 8, 992, 992, 1},     {4096, 4096, 8, 4096, 4096, 8}, {4096, 4096, 3, 4096, 4096, 3},
      {16, 16, 1, 16, 16, 1},         {31, 17, 1, 16, 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " n=" + std::to_string(c.n));
    auto in = gradient(c.w, c.h);
    auto out = yuv::rgb_to_nv12(in, c.w, c.h, quiet(c.n));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.ow);
    EXPECT_EQ(out->height, c.oh);
    EXPECT_EQ(out->workers, c.workers);
    EXPECT_EQ(out->data.size(), std::size_t(c.ow) * c.oh * 3 / 2);
    // Bands join without seams and the dropped edge stays dropped.
    EXPECT_EQ(bytes(out->data), reference_nv12(in, c.w, c.ow, c.oh));
  }
  EXPECT_EQ(yuv::rgb_to_nv12(gradient(1920, 1080), 1920, 1080, quiet())->data.size(), 3'087'360u);
  EXPECT_EQ(yuv::band_workers(1920, 1072, 0), 2u);
  EXPECT_EQ(yuv::band_workers(3840, 2160, 0), 4u);  // 0 processors counts as 4
  EXPECT_EQ(yuv::band_workers(4096, 4096, 0), 4u);
}

TEST(Nv12, NoByteOfAnEarlierPictureShows) {
  // The output is not cleared before the bands write it: pictures of one
  // size made and dropped in turn get the freed memory of the one before
  // (white, then noise), and each must still be exactly its formulas.
  struct Case {
    std::uint32_t w, h;
    unsigned n;
  };
  for (const Case c : {Case{256, 128, 1}, Case{1440, 1024, 8}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    for (int round = 0; round < 3; ++round) {
      const auto in = round % 2 ? noise(c.w, c.h, 17 + round) : solid(c.w, c.h, 255, 255, 255);
      auto out = yuv::rgb_to_nv12(in, c.w, c.h, quiet(c.n));
      ASSERT_TRUE(out);
      ASSERT_EQ(bytes(out->data), reference_nv12(in, c.w, out->width, out->height)) << "round " << round;
    }
  }
}

TEST(Nv12, BandsOnNoiseMatchTheFormulas) {
  // 1,000,000+ pixels with an odd band count: bands of 2⌈(H/2)/t⌉ rows.
  auto in = noise(1440, 1024, 7);
  std::vector<std::uint8_t> ref(std::size_t(1440) * 1024 * 3 / 2);
  for (std::uint32_t y = 0; y < 1024; ++y) yuv::luma_row_scalar(&in[std::size_t(y) * 1440 * 3], &ref[std::size_t(y) * 1440], 1440);
  auto out = yuv::rgb_to_nv12(in, 1440, 1024, quiet(8));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->workers, 2u);
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + 1440 * 1024, out->data.begin()));
  // Chroma of one block by hand.
  const auto* p = &in[(std::size_t(600) * 1440 + 20) * 3];
  const auto* q = p + 1440 * 3;
  const int r = (p[0] + p[3] + q[0] + q[3] + 2) >> 2, g = (p[1] + p[4] + q[1] + q[4] + 2) >> 2, b = (p[2] + p[5] + q[2] + q[5] + 2) >> 2;
  const std::size_t c = std::size_t(1440) * 1024 + std::size_t(300) * 1440 + 20;
  EXPECT_EQ(out->data[c], yuv::cb_of(r, g, b));
  EXPECT_EQ(out->data[c + 1], yuv::cr_of(r, g, b));
}

// The band threads live between pictures: pictures of changing sizes (one,
// two, four and eight bands), converted by three callers at once, each equal
// to the formulas, and a second round starts no thread more.
TEST(Nv12, PoolConvertsChangingSizesFromSeveralCallers) {
  struct Size {
    std::uint32_t w, h;
    unsigned processors;
    std::uint32_t bands;
  };
  const Size sizes[] = {{64, 48, 4, 1}, {1440, 1024, 4, 2}, {2048, 2048, 4, 4}, {208, 160, 1, 1}, {4112, 4096, 8, 8}, {2048, 2048, 2, 2}};
  std::vector<std::vector<std::uint8_t>> inputs, refs;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    inputs.push_back(noise(sizes[i].w, sizes[i].h, static_cast<std::uint32_t>(100 + i)));
    refs.push_back(reference_nv12(inputs.back(), sizes[i].w, sizes[i].w, sizes[i].h));
  }
  auto round = [&] {
    std::vector<std::string> failures[3];
    {
      std::vector<std::jthread> callers;
      for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
          for (std::size_t k = 0; k < 2 * std::size(sizes); ++k) {
            const std::size_t i = (k + 2 * t) % std::size(sizes);
            auto out = yuv::rgb_to_nv12(inputs[i], sizes[i].w, sizes[i].h, quiet(sizes[i].processors));
            if (!out || out->workers != sizes[i].bands || bytes(out->data) != refs[i])
              failures[t].push_back(std::to_string(sizes[i].w) + "x" + std::to_string(sizes[i].h));
          }
        });
    }
    for (auto& f : failures)
      for (auto& what : f) ADD_FAILURE() << "wrong picture at " << what;
  };
  round();
  const std::size_t started = yuv::band_threads_started();
  EXPECT_GE(started, 1u);
  EXPECT_LE(started, 7u);
  round();
  EXPECT_EQ(yuv::band_threads_started(), started);
}

TEST(Nv12, Refusals) {
  std::vector<std::string> log;
  yuv::ConvertOptions o{.processors = 1, .log = [&](std::string_view l) { log.emplace_back(l); }};
  const auto img = gradient(64, 32);
  EXPECT_FALSE(yuv::rgb_to_nv12({img.data(), img.size() - 1}, 64, 32, o));  // one byte short
  EXPECT_FALSE(yuv::rgb_to_nv12(img, 15, 32, o));
  EXPECT_FALSE(yuv::rgb_to_nv12(img, 64, 15, o));
  EXPECT_FALSE(yuv::rgb_to_nv12(img, 0, 0, o));
  EXPECT_FALSE(yuv::rgb_to_nv12(img, 0xFFFFFFFFu, 0xFFFFFFFFu, o));  // overflow of w × h × 3
  EXPECT_TRUE(log.empty());
  const auto wide = solid(16400, 16, 1, 2, 3);
  EXPECT_FALSE(yuv::rgb_to_nv12(wide, 16400, 16, o));
  EXPECT_FALSE(yuv::rgb_to_nv12(wide, 16400, 16, o));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "[yuv] кадр с невозможным размером 16400x16 — выброшен (захват сломан)");
}

TEST(Nv12, SimdLumaEqualsScalar) {
  for (std::uint32_t w : {1u, 15u, 16u, 17u, 47u, 64u, 333u, 1920u}) {
    SCOPED_TRACE(w);
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      auto in = noise(w, 1, seed * 31 + w);
      std::vector<std::uint8_t> a(w), b(w);
      yuv::luma_row(in.data(), a.data(), w);
      yuv::luma_row_scalar(in.data(), b.data(), w);
      ASSERT_EQ(a, b);
    }
  }
  // The extremes of every channel, in every lane.
  std::vector<std::uint8_t> in(48 * 3);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i / 3) % 2 ? 255 : (i % 7 ? 0 : 255);
  std::vector<std::uint8_t> a(48), b(48);
  yuv::luma_row(in.data(), a.data(), 48);
  yuv::luma_row_scalar(in.data(), b.data(), 48);
  EXPECT_EQ(a, b);
}

// libswscale, BT.709 limited range, area averaging with accurate rounding.
// The top-left w × h of a picture of in_width columns.
std::vector<std::uint8_t> sws_nv12(const std::vector<std::uint8_t>& rgb, int in_width, int w, int h, int flags) {
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_NV12, flags, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
  const std::uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {in_width * 3};
  std::uint8_t* dst[2] = {out.data(), out.data() + std::size_t(w) * h};
  const int dst_stride[2] = {w, w};
  sws_scale(c, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(c);
  return out;
}

struct Diff {
  int y = 0, c = 0;
};
Diff max_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t luma) {
  Diff d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int v = std::abs(int(a[i]) - int(b[i]));
    (i < luma ? d.y : d.c) = std::max(i < luma ? d.y : d.c, v);
  }
  return d;
}

TEST(Nv12, AgainstLibswscale) {
  const int kFlags = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
  struct Case {
    const char* name;
    int w, h;
    std::vector<std::uint8_t> rgb;
  };
  const Case cases[] = {{"gradient", 256, 128, gradient(256, 128)},
                        {"noise", 256, 128, noise(256, 128, 3)},
                        {"noise, odd size", 168, 96, noise(168, 96, 11)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = yuv::rgb_to_nv12(c.rgb, c.w, c.h, quiet(1));
    ASSERT_TRUE(ours);
    const int w = int(ours->width), h = int(ours->height);
    auto ref = sws_nv12(c.rgb, c.w, w, h, kFlags);
    const Diff d = max_diff(ours->data, ref, std::size_t(w) * h);
    EXPECT_LE(d.y, 1);
    EXPECT_LE(d.c, 2);
  }
  // Bilinear chroma is a different filter: far off, which is why the
  // comparison names its flags.
  const auto n = noise(256, 128, 3);
  const Diff bil = max_diff(yuv::rgb_to_nv12(n, 256, 128, quiet(1))->data, sws_nv12(n, 256, 256, 128, SWS_BILINEAR), 256 * 128);
  EXPECT_GT(bil.c, 2);
}

TEST(Downscale, Sizes) {
  const auto img = gradient(1920, 1080);
  auto d = yuv::downscale_rgb(img, 1920, 1080, 1024);
  EXPECT_EQ(d.width, 1024u);
  EXPECT_EQ(d.height, 576u);
  EXPECT_EQ(d.rgb.size(), 1024u * 576 * 3);
  // Nearest neighbour: row i from (h·i)/nh, column j from (j·w)/nw.
  for (std::uint32_t i : {0u, 1u, 300u, 575u})
    for (std::uint32_t j : {0u, 7u, 513u, 1023u}) {
      const std::size_t s = (std::size_t(1080) * i / 576 * 1920 + std::size_t(j) * 1920 / 1024) * 3;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(d.rgb[(std::size_t(i) * 1024 + j) * 3 + k], img[s + k]);
    }
  for (std::uint32_t side : {1920u, 4000u}) {
    auto same = yuv::downscale_rgb(img, 1920, 1080, side);
    EXPECT_EQ(same.width, 1920u);
    EXPECT_EQ(same.rgb, img);
  }
  auto shortin = yuv::downscale_rgb({img.data(), 100}, 1920, 1080, 320);
  EXPECT_EQ(shortin.width, 1920u);
  EXPECT_EQ(shortin.rgb.size(), 100u);
  auto tall = yuv::downscale_rgb(solid(2, 2000, 9, 9, 9), 2, 2000, 100);  // width raised to 1
  EXPECT_EQ(tall.width, 1u);
  EXPECT_EQ(tall.height, 100u);
  auto cam = yuv::downscale_rgb(solid(640, 480, 1, 2, 3), 640, 480, 320);
  EXPECT_EQ(cam.width, 320u);
  EXPECT_EQ(cam.height, 240u);
}

// ---- The screen's B, G, R, X pass ----

// A w × h picture of 4-byte pixels, rows `pitch` bytes apart (the padding
// filled with a byte that must never be read into the result).
struct Bgrx {
  std::vector<std::uint8_t> bytes;
  std::size_t pitch = 0;
  std::uint32_t w = 0, h = 0;
  const std::uint8_t* px(std::uint32_t x, std::uint32_t y) const { return &bytes[std::size_t(y) * pitch + std::size_t(x) * 4]; }
  yuv::BgrxView view(std::uint32_t out_w, std::uint32_t out_h) const { return {bytes.data(), pitch, w, h, out_w, out_h}; }
  yuv::BgrxView view() const { return view(w, h); }
};
Bgrx bgrx_noise(std::uint32_t w, std::uint32_t h, std::size_t pad, std::uint32_t seed) {
  Bgrx b{std::vector<std::uint8_t>((std::size_t(w) * 4 + pad) * h, 0xEE), std::size_t(w) * 4 + pad, w, h};
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w * 4; ++x) b.bytes[std::size_t(y) * b.pitch + x] = static_cast<std::uint8_t>(rng());
  return b;
}
Bgrx bgrx_gradient(std::uint32_t w, std::uint32_t h, std::size_t pad) {
  Bgrx b{std::vector<std::uint8_t>((std::size_t(w) * 4 + pad) * h, 0xEE), std::size_t(w) * 4 + pad, w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &b.bytes[std::size_t(y) * b.pitch + std::size_t(x) * 4];
      p[2] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));                // R
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));                // G
      p[0] = static_cast<std::uint8_t>(255 - (x + y) * 255 / std::max(w + h - 2, 1u));  // B
      p[3] = static_cast<std::uint8_t>(x * 7);                                        // X: ignored
    }
  return b;
}

// libswscale from BGR0, BT.709 limited, the same w × h (even) out of the
// top left, area chroma with accurate rounding.
std::vector<std::uint8_t> sws_bgr0_nv12(const Bgrx& in, int w, int h) {
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_NV12, SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                 nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
  const std::uint8_t* src[1] = {in.bytes.data()};
  const int src_stride[1] = {int(in.pitch)};
  std::uint8_t* dst[2] = {out.data(), out.data() + std::size_t(w) * h};
  const int dst_stride[2] = {w, w};
  sws_scale(c, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(c);
  return out;
}

TEST(BgrxNv12, AgainstLibswscale) {
  struct Case {
    const char* name;
    Bgrx in;
  };
  const Case cases[] = {
      {"gradient 256x128", bgrx_gradient(256, 128, 0)},
      {"noise 256x128", bgrx_noise(256, 128, 0, 3)},
      {"noise 1280x720, padded rows", bgrx_noise(1280, 720, 64, 5)},
      {"gradient, odd width 333x94", bgrx_gradient(333, 94, 0)},
      {"noise, odd height 96x77", bgrx_noise(96, 77, 12, 7)},
      {"noise, both odd 17x9, padded", bgrx_noise(17, 9, 4, 9)},
      {"gradient, small 18x6", bgrx_gradient(18, 6, 0)},
      {"noise 1920x1080 (one band)", bgrx_noise(1920, 1080, 0, 11)},
      {"noise 2880x1620 (banded), padded", bgrx_noise(2880, 1620, 128, 13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = yuv::bgrx_to_nv12(c.in.view(), quiet(4));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->width, c.in.w & ~1u);
    EXPECT_EQ(ours->height, c.in.h & ~1u);
    const int w = int(ours->width), h = int(ours->height);
    ASSERT_EQ(ours->data.size(), std::size_t(w) * h * 3 / 2);
    const Diff d = max_diff(ours->data, sws_bgr0_nv12(c.in, w, h), std::size_t(w) * h);
    EXPECT_LE(d.y, 1);
    EXPECT_LE(d.c, 2);
  }
  // The bound means something: the red and blue bytes swapped (an RGB0
  // reading of the same memory) are far off.
  const auto in = bgrx_gradient(256, 128, 0);
  Bgrx swapped = in;
  for (std::size_t i = 0; i + 3 < swapped.bytes.size(); i += 4) std::swap(swapped.bytes[i], swapped.bytes[i + 2]);
  const Diff far = max_diff(yuv::bgrx_to_nv12(swapped.view(), quiet(1))->data, sws_bgr0_nv12(in, 256, 128), 256 * 128);
  EXPECT_GT(far.y, 10);
  EXPECT_GT(far.c, 10);
}

// The formulas over nearest-neighbour samples: row i from i·src_h/h,
// column j from j·src_w/w, as the capture's own picture is taken.
std::vector<std::uint8_t> reference_bgrx(const Bgrx& in, std::uint32_t ow, std::uint32_t oh) {
  const std::uint32_t w = ow & ~1u, h = oh & ~1u;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2);
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    return in.px(static_cast<std::uint32_t>(std::uint64_t(x) * in.w / ow), static_cast<std::uint32_t>(std::uint64_t(y) * in.h / oh));
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * w + x] = yuv::luma_of(px(x, y)[2], px(x, y)[1], px(x, y)[0]);
  for (std::uint32_t j = 0; j < h / 2; ++j)
    for (std::uint32_t k = 0; k < w / 2; ++k) {
      int m[3];
      for (int ch = 0; ch < 3; ++ch)
        m[ch] = (px(2 * k, 2 * j)[2 - ch] + px(2 * k + 1, 2 * j)[2 - ch] + px(2 * k, 2 * j + 1)[2 - ch] +
                 px(2 * k + 1, 2 * j + 1)[2 - ch] + 2) >>
                2;
      const std::size_t c = std::size_t(w) * h + std::size_t(j) * w + 2 * k;
      out[c] = yuv::cb_of(m[0], m[1], m[2]);
      out[c + 1] = yuv::cr_of(m[0], m[1], m[2]);
    }
  return out;
}

TEST(BgrxNv12, SampledPixelsMatchTheFormulas) {
  struct Case {
    std::uint32_t w, h;
    std::size_t pad;
    std::uint32_t ow, oh;
  };
  const Case cases[] = {
      {64, 48, 0, 64, 48},        // the identity
      {1920, 1080, 0, 1920, 1072},  // level 2's rows: 1080 → 1072
      {1000, 600, 36, 496, 288},  // a shrink on both sides, padded rows
      {333, 201, 0, 160, 96},     // odd source sides
      {40, 30, 8, 96, 64},        // a stretch (never asked for, still sampled the same way)
      {3000, 1700, 0, 2900, 1648},  // above one band: split over helpers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " → " + std::to_string(c.ow) + "x" + std::to_string(c.oh));
    const auto in = bgrx_noise(c.w, c.h, c.pad, c.w + c.h);
    auto out = yuv::bgrx_to_nv12(in.view(c.ow, c.oh), quiet(8));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.ow);
    EXPECT_EQ(out->height, c.oh);
    ASSERT_EQ(bytes(out->data), reference_bgrx(in, c.ow, c.oh));
  }
  EXPECT_EQ(yuv::bgrx_to_nv12(bgrx_noise(3000, 1700, 0, 1).view(), quiet(8))->workers, 4u);
  EXPECT_EQ(yuv::bgrx_to_nv12(bgrx_noise(1920, 1080, 0, 1).view(), quiet(8))->workers, 1u);
}

TEST(BgrxNv12, SimdRowsEqualScalar) {
  for (std::uint32_t w : {2u, 14u, 16u, 18u, 30u, 32u, 48u, 334u, 1920u}) {
    SCOPED_TRACE(w);
    for (std::uint32_t seed = 0; seed < 10; ++seed) {
      const auto in = bgrx_noise(w, 2, 0, seed * 17 + w);
      std::vector<std::uint8_t> a(3 * w), b(3 * w);
      yuv::bgrx_rows(in.px(0, 0), in.px(0, 1), a.data(), a.data() + w, a.data() + 2 * w, w);
      yuv::bgrx_rows_scalar(in.px(0, 0), in.px(0, 1), b.data(), b.data() + w, b.data() + 2 * w, w);
      ASSERT_EQ(a, b);
    }
  }
  // Every channel at its extremes in every lane (the sums at their largest
  // and the chroma formulas at both ends of their range).
  Bgrx in{std::vector<std::uint8_t>(2 * 32 * 4), 32 * 4, 32, 2};
  for (std::size_t i = 0; i < in.bytes.size(); ++i) in.bytes[i] = (i / 4) % 3 == i % 4 ? 255 : ((i / 4) % 5 ? 0 : 255);
  std::vector<std::uint8_t> a(96), b(96);
  yuv::bgrx_rows(in.px(0, 0), in.px(0, 1), a.data(), a.data() + 32, a.data() + 64, 32);
  yuv::bgrx_rows_scalar(in.px(0, 0), in.px(0, 1), b.data(), b.data() + 32, b.data() + 64, 32);
  EXPECT_EQ(a, b);
}

TEST(BgrxNv12, RefusesWhatCannotBeAPicture) {
  const auto in = bgrx_noise(64, 32, 0, 1);
  std::vector<std::string> lines;
  const yuv::ConvertOptions o{.processors = 1, .log = [&](std::string_view l) { lines.emplace_back(l); }};
  EXPECT_FALSE(yuv::bgrx_to_nv12(yuv::BgrxView{nullptr, 256, 64, 32, 64, 32}, o));
  EXPECT_FALSE(yuv::bgrx_to_nv12(yuv::BgrxView{in.bytes.data(), 255, 64, 32, 64, 32}, o));  // a row longer than the pitch
  EXPECT_FALSE(yuv::bgrx_to_nv12(in.view(1, 32), o));                                     // rounds to 0 columns
  EXPECT_FALSE(yuv::bgrx_to_nv12(in.view(64, 0), o));
  EXPECT_FALSE(yuv::bgrx_to_nv12(yuv::BgrxView{in.bytes.data(), 256, 0, 32, 64, 32}, o));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(yuv::bgrx_to_nv12(in.view(16400, 16), o));  // a broken capture's size
  // The refusal's line is once per process and may have gone already (the
  // RGB pass shares it); never a second time here.
  EXPECT_FALSE(yuv::bgrx_to_nv12(in.view(16400, 16), o));
  EXPECT_LE(lines.size(), 1u);
  // A buffer handed back is written over whatever it held.
  yuv::PictureBytes old(10, 7);
  auto again = yuv::bgrx_to_nv12(in.view(), o, std::move(old));
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes(again->data), reference_bgrx(in, 64, 32));
}

TEST(BgrxRgba, BytesAreRgbaInTheViewsSize) {
  Bgrx in{std::vector<std::uint8_t>(4 * 20 + 8 + 4 * 20, 0xEE), 4 * 20 + 8, 20, 2};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      auto* p = &in.bytes[std::size_t(y) * in.pitch + std::size_t(x) * 4];
      p[0] = static_cast<std::uint8_t>(x);        // B
      p[1] = static_cast<std::uint8_t>(100 + y);  // G
      p[2] = static_cast<std::uint8_t>(200 + x);  // R
      p[3] = 0x11;                                // X
    }
  const auto same = yuv::bgrx_to_rgba(in.view());
  ASSERT_EQ(same.size(), 20u * 2 * 4);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) {
      const std::uint8_t* q = &same[(std::size_t(y) * 20 + x) * 4];
      EXPECT_EQ(q[0], 200 + x);
      EXPECT_EQ(q[1], 100 + y);
      EXPECT_EQ(q[2], x);
      EXPECT_EQ(q[3], 255);
    }
  // Shrunk: column j from j·20/5, row from 1·2/1... nearest neighbour.
  const auto small = yuv::bgrx_to_rgba(in.view(5, 1));
  ASSERT_EQ(small.size(), 5u * 4);
  for (std::uint32_t j = 0; j < 5; ++j) EXPECT_EQ(small[j * 4], 200 + j * 4) << j;
  EXPECT_TRUE(yuv::bgrx_to_rgba(in.view(0, 1)).empty());
  EXPECT_TRUE(yuv::bgrx_to_rgba(yuv::BgrxView{nullptr, 88, 20, 2, 20, 2}).empty());
}

}  // namespace
