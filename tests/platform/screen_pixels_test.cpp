// The display-independent rules of screen capture: the sent size, the part
// of a monitor a grab reads, which monitor a corner is on, the pixel pass;
// and the repair of window titles that are not valid UTF-8.

#include <gtest/gtest.h>

#include <string>

#include "screen_capture.h"
#include "screen_pixels.h"
#include "window_lookup.h"

namespace {

using platform::ScreenRegion;
using platform::SourceRect;

TEST(CaptureSize, ScalesTheLargerSideThenCutsToSixteens) {
  struct Case {
    std::uint32_t w, h, max_side, want_w, want_h;
  };
  const Case cases[] = {
      {2560, 1440, 1920, 1920, 1072},  // 1080 down to a multiple of 16
      {5000, 100, 1920, 1920, 32},     // 38.4 rounds to 38, then 32
      {10, 10, 0, 16, 16},             // never under 16
      {10, 10, 1920, 16, 16},
      {2560, 1440, 960, 960, 528},  // 540 down to 528
      {1920, 1080, 0, 1920, 1072},  // no limit: only the cut
      {1920, 1080, 1920, 1920, 1072},
      {1000, 3000, 1500, 496, 1488},  // the taller side is the larger
      {4000, 30, 100, 96, 16},        // 0.75 rounds to 1, then 16
      {100, 63, 50, 48, 32},          // 31.5 rounds half away from zero to 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.max_side);
    EXPECT_EQ(platform::capture_size(c.w, c.h, c.max_side), std::make_pair(c.want_w, c.want_h));
  }
}

TEST(CropToOutput, CutsToTheMonitorAndKeepsAnEdgeWhenOffIt) {
  const ScreenRegion second{1280, 0, 1280, 1440};  // the right-hand monitor
  struct Case {
    const char* name;
    platform::CaptureArea area;
    SourceRect want;
  };
  const Case cases[] = {
      {"whole monitor", std::nullopt, {0, 0, 1280, 1440}},
      {"inside", ScreenRegion{1300, 100, 400, 300}, {20, 100, 400, 300}},
      {"over the right edge", ScreenRegion{2400, 100, 400, 300}, {1120, 100, 160, 300}},
      {"over the left edge", ScreenRegion{1180, 100, 400, 300}, {0, 100, 300, 300}},
      {"over the top and bottom", ScreenRegion{1300, -50, 100, 1600}, {20, 0, 100, 1440}},
      // A corner on no monitor (or the other one): this monitor, clamped.
      {"left of it entirely", ScreenRegion{100, 100, 400, 300}, {0, 100, 1, 300}},
      {"right of it entirely", ScreenRegion{2700, 100, 400, 300}, {1279, 100, 1, 300}},
      {"above and left", ScreenRegion{-500, -500, 100, 100}, {0, 0, 1, 1}},
      {"zero size", ScreenRegion{1300, 100, 0, 0}, {20, 100, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::crop_to_output(second, c.area), c.want);
  }
  EXPECT_EQ(platform::crop_to_output(ScreenRegion{0, 0, 0, 0}, std::nullopt), SourceRect{});
}

TEST(MonitorAt, FirstMonitorContainingThePointWithExclusiveEdges) {
  const std::vector<ScreenRegion> two{{0, 0, 1280, 1440}, {1280, 0, 1280, 1440}};
  EXPECT_EQ(platform::monitor_at(two, {0, 0}), 0u);
  EXPECT_EQ(platform::monitor_at(two, {1279, 1439}), 0u);
  EXPECT_EQ(platform::monitor_at(two, {1280, 0}), 1u);
  EXPECT_EQ(platform::monitor_at(two, {2559, 700}), 1u);
  EXPECT_EQ(platform::monitor_at(two, {2560, 700}), std::nullopt);
  EXPECT_EQ(platform::monitor_at(two, {100, 1440}), std::nullopt);
  EXPECT_EQ(platform::monitor_at(two, {-1, 5}), std::nullopt);
}

// A B, G, R, X image whose pixel (x, y) is R = x, G = y, B = x + y (mod
// 256), with padding at the end of each row.
std::vector<std::uint8_t> gradient(int w, int h, std::size_t pitch) {
  std::vector<std::uint8_t> v(pitch * static_cast<std::size_t>(h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = v.data() + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>(x + y);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x);
      p[3] = 0x77;
    }
  return v;
}

TEST(BgrxToRgb, NearestSourcePixelWithChannelsInRgbOrder) {
  const int W = 250, H = 200;
  const std::size_t pitch = W * 4 + 24;
  const auto img = gradient(W, H, pitch);
  struct Case {
    const char* name;
    SourceRect src;
    std::uint32_t max_side, want_w, want_h;
  };
  const Case cases[] = {
      {"full width, sixteens", {3, 5, 160, 96}, 0, 160, 96},      // the word-wise row path
      {"width cut to sixteens", {10, 20, 170, 100}, 0, 160, 96},  // rows and columns both scaled
      {"halved", {0, 0, 240, 192}, 120, 112, 96},
      {"tiny, widened to 16", {7, 9, 5, 3}, 0, 16, 16},
      {"19 wide to 16", {1, 1, 19, 16}, 19, 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = platform::bgrx_to_rgb(img.data(), pitch, c.src, c.max_side);
    ASSERT_EQ(out.width, c.want_w);
    ASSERT_EQ(out.height, c.want_h);
    ASSERT_EQ(out.rgb.size(), std::size_t(out.width) * out.height * 3);
    int wrong = 0;
    for (std::uint32_t i = 0; i < out.height; ++i)
      for (std::uint32_t j = 0; j < out.width; ++j) {
        const int sx = c.src.x0 + static_cast<int>(j * static_cast<std::uint32_t>(c.src.w) / out.width);
        const int sy = c.src.y0 + static_cast<int>(i * static_cast<std::uint32_t>(c.src.h) / out.height);
        const std::uint8_t* p = out.rgb.data() + (std::size_t(i) * out.width + j) * 3;
        if (p[0] != static_cast<std::uint8_t>(sx) || p[1] != static_cast<std::uint8_t>(sy) ||
            p[2] != static_cast<std::uint8_t>(sx + sy)) {
          if (++wrong <= 3) ADD_FAILURE() << "pixel " << j << "," << i << " from " << sx << "," << sy;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_TRUE(platform::bgrx_to_rgb(img.data(), pitch, SourceRect{0, 0, 0, 10}, 0).rgb.empty());
}

TEST(ValidUtf8, ReplacesEachIllFormedPartWithOneReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"ascii", "pattern", "pattern"},
      {"cyrillic and emoji", "окно \xF0\x9F\x98\x80", "окно \xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      {"lone lead byte", "a\xFFz", "a" + fffd + "z"},
      {"truncated at the end", "ab\xE2\x82", "ab" + fffd},
      {"truncated before ascii", "\xE2\x82z", fffd + "z"},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::valid_utf8(c.in), c.want);
  }
}

TEST(FakeWindowLookup, PidsFromItsTable) {
  platform::FakeWindowLookup fake;
  fake.pids[7] = 4242;
  platform::WindowLookup& lookup = fake;
  EXPECT_EQ(lookup.window_pid(7), 4242u);
  EXPECT_EQ(lookup.window_pid(8), 0u);
}

}  // namespace
