// Camera frames to RGB24: MJPEG without its Huffman tables, truncated and
// mis-sized JPEG, the YUV formats against libswscale (BT.601 limited) and
// hand vectors at the clamps, GRAY, RGB and BGR.

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <fstream>
#include <iterator>
#include <random>

#include "camera.h"

namespace {

using platform::CameraFormat;
using platform::CameraFrame;

// Reads the file byte for byte, with no whitespace skipped. A file that can't be opened gives an
// empty vector rather than an error, so a caller has to notice that itself.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(TAL_TEST_SOURCE_DIR) + "/tests/platform/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(CameraDecode, MjpegWithoutHuffmanTables) {
  const auto with = fixture("bars_64x48.jpg");
  const auto without = fixture("bars_64x48_nodht.jpg");
  ASSERT_FALSE(with.empty());
  // The stripped picture has to be the smaller one, or the comparison below would say nothing
  // about missing tables.
  ASSERT_LT(without.size(), with.size());
  auto a = platform::decode_to_rgb({64, 48, CameraFormat::Mjpeg, with});
  auto b = platform::decode_to_rgb({64, 48, CameraFormat::Mjpeg, without});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);  // the standard tables stand in for the missing ones
  // The middle of the first and the sixth bar: grey 191 and red.
  const auto* grey = &(*b)[(24 * 64 + 4) * 3];
  // Row 24 is the middle of 48. The bars are 8 pixels wide, so column 4 lies in the first (0–7)
  // and column 44 in the sixth (40–47). Red starts at byte (24 * 64 + 44) * 3 = 4740. Sampling
  // mid-bar keeps clear of the blur at the edges, and the tolerance of 6 allows for JPEG loss.
  const auto* red = &(*b)[(24 * 64 + 44) * 3];
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(grey[k], 191, 6);
  EXPECT_NEAR(red[0], 191, 6);
  EXPECT_NEAR(red[1], 0, 6);
  EXPECT_NEAR(red[2], 0, 6);
}

TEST(CameraDecode, BrokenJpegIsDropped) {
  const auto jpg = fixture("bars_64x48_nodht.jpg");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t w, h;
  };
  // The two size cases use the intact 64 × 48 picture, so nothing but the mismatch can cause the
  // refusal. The first case fixes that a picture which libjpeg could still fill in after a warning
  // is dropped too.
  const Case cases[] = {
      {"truncated in the scan (decodes with a warning)", {jpg.begin(), jpg.begin() + jpg.size() * 2 / 3}, 64, 48},
      {"truncated in the header", {jpg.begin(), jpg.begin() + 40}, 64, 48},
      {"not a JPEG", std::vector<std::uint8_t>(500, 0x55), 64, 48},
      {"empty", {}, 64, 48},
      {"header larger than negotiated", jpg, 32, 24},
      {"header smaller than negotiated", jpg, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::decode_to_rgb({c.w, c.h, CameraFormat::Mjpeg, c.bytes}));
  }
}

// libswscale: BT.601 limited-range YUV to full-range RGB24.
std::vector<std::uint8_t> sws_rgb(const std::vector<std::uint8_t>& src, AVPixelFormat fmt, int w, int h) {
  // Source and target have the same size, so only the colour conversion is at work.
  SwsContext* c = sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                 nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  const int* k = sws_getCoefficients(SWS_CS_ITU601);
  // The 0 after the first table marks the source as limited range, and the 1 after the second
  // marks the output as full range. Brightness stays 0; contrast and saturation are 16.16 fixed
  // point, so 1 << 16 means 1.0.
  sws_setColorspaceDetails(c, k, 0, k, 1, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
  const std::uint8_t* sp[2] = {src.data(), src.data() + std::size_t(w) * h};
  // A YUYV row takes two bytes per pixel. An NV12 chroma row has half as many samples as luma but
  // two bytes in each, so its stride is w again. For packed YUYV the second plane is not used.
  int ss[2] = {fmt == AV_PIX_FMT_YUYV422 ? w * 2 : w, w};
  std::uint8_t* dp[1] = {out.data()};
  const int ds[1] = {w * 3};
  sws_scale(c, sp, ss, 0, h, dp, ds);
  sws_freeContext(c);
  return out;
}

TEST(CameraDecode, YuyvAndNv12AgainstLibswscale) {
  // In-range values (Y 16–235, chroma 16–240); chroma constant over each
  // picture so that no chroma filter choice enters the comparison.
  std::mt19937 rng(5);
  const int w = 32, h = 8;
  int worst = 0;
  for (int u = 16; u <= 240; u += 16)
    for (int v = 16; v <= 240; v += 16) {
      std::vector<std::uint8_t> y(w * h);
      for (auto& b : y) b = static_cast<std::uint8_t>(16 + rng() % 220);
      std::vector<std::uint8_t> yuyv(w * h * 2), nv12(w * h * 3 / 2);
      // Each four bytes, Y U Y V, carry two pixels with one shared chroma pair, hence w * h / 2
      // rounds.
      for (int i = 0; i < w * h / 2; ++i) {
        yuyv[i * 4] = y[i * 2];
        yuyv[i * 4 + 1] = static_cast<std::uint8_t>(u);
        yuyv[i * 4 + 2] = y[i * 2 + 1];
        yuyv[i * 4 + 3] = static_cast<std::uint8_t>(v);
      }
      std::copy(y.begin(), y.end(), nv12.begin());
      // One U, V pair serves a block of 2 × 2 pixels: here 64 pairs follow the 256 luma bytes and
      // end exactly at the buffer's 384.
      for (int i = 0; i < w * h / 4; ++i) nv12[w * h + i * 2] = static_cast<std::uint8_t>(u), nv12[w * h + i * 2 + 1] = static_cast<std::uint8_t>(v);
      auto a = platform::decode_to_rgb({w, h, CameraFormat::Yuyv, yuyv});
      auto b = platform::decode_to_rgb({w, h, CameraFormat::Nv12, nv12});
      ASSERT_TRUE(a);
      ASSERT_TRUE(b);
      // Both buffers hold the same luma and chroma, so the two paths through the decoder have to
      // agree exactly, not just within rounding.
      EXPECT_EQ(*a, *b);
      const auto ref = sws_rgb(yuyv, AV_PIX_FMT_YUYV422, w, h);
      const auto ref12 = sws_rgb(nv12, AV_PIX_FMT_NV12, w, h);
      for (std::size_t i = 0; i < ref.size(); ++i) {
        // The bytes are widened to int before subtracting so that the difference can be negative.
        // worst gathers over all 225 chroma pairs, and one level of rounding is tolerated.
        worst = std::max(worst, std::abs(int((*a)[i]) - int(ref[i])));
        worst = std::max(worst, std::abs(int((*b)[i]) - int(ref12[i])));
      }
    }
  EXPECT_LE(worst, 1);
}

TEST(CameraDecode, YuvClampsByHand) {
  struct Case {
    std::uint8_t y, u, v, r, g, b;
  };
  // Last case by hand: luma 235 scales to 255; red is 255 + 1.596 * 112, clamped to 255; green is
  // 255 + 0.392 * 112 - 0.813 * 112, about 208; blue is 255 - 2.017 * 112, about 29.
  const Case cases[] = {
      {255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},     {16, 128, 255, 203, 0, 0},
      {16, 255, 128, 0, 0, 255},      {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {235, 16, 240, 255, 208, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    // Two pixels are the smallest YUYV picture. Both get the same luma, so the same triple is
    // expected twice.
    auto rgb = platform::decode_to_rgb({2, 1, CameraFormat::Yuyv, {c.y, c.u, c.y, c.v}});
    ASSERT_TRUE(rgb);
    EXPECT_EQ(*rgb, (std::vector<std::uint8_t>{c.r, c.g, c.b, c.r, c.g, c.b}));
  }
}

TEST(CameraDecode, RawFormatsAndRefusals) {
  EXPECT_EQ(*platform::decode_to_rgb({2, 1, CameraFormat::Gray, {7, 200}}), (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(*platform::decode_to_rgb({1, 1, CameraFormat::RawRgb, {1, 2, 3}}), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(*platform::decode_to_rgb({1, 1, CameraFormat::RawBgr, {1, 2, 3}}), (std::vector<std::uint8_t>{3, 2, 1}));
  struct Case {
    const char* name;
    CameraFrame f;
  };
  // The odd NV12 sizes come with 9 bytes, just what w * h * 3 / 2 gives, so only the oddness can
  // refuse them. A 2 × 2 NV12 picture needs exactly 6, and 5 and 7 both fail. The zero-sized
  // frame's empty buffer matches its size, yet it is refused.
  const Case cases[] = {
      {"NV12 odd width", {3, 2, CameraFormat::Nv12, std::vector<std::uint8_t>(9)}},
      {"NV12 odd height", {2, 3, CameraFormat::Nv12, std::vector<std::uint8_t>(9)}},
      {"NV12 one byte more", {2, 2, CameraFormat::Nv12, std::vector<std::uint8_t>(7)}},
      {"NV12 one byte less", {2, 2, CameraFormat::Nv12, std::vector<std::uint8_t>(5)}},
      {"YUYV short", {4, 2, CameraFormat::Yuyv, std::vector<std::uint8_t>(15)}},
      {"RGB short", {4, 2, CameraFormat::RawRgb, std::vector<std::uint8_t>(23)}},
      {"GRAY short", {4, 2, CameraFormat::Gray, std::vector<std::uint8_t>(7)}},
      {"zero size", {0, 0, CameraFormat::RawRgb, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::decode_to_rgb(c.f));
  }
}

}  // namespace
