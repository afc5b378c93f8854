// RGB → NV12 and the shrink before it: the fixed vectors and sizes, the
// band split, SIMD luma against the plain formula, and libswscale (an
// independent converter) on gradients and noise.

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

}  // namespace
