// The NV12 renderer on a real GL context (Mesa under the test's own Xvfb),
// on both of its paths: colour bars come back within ±3 at every rotation,
// sizes and rotations rebuild a stream's slot under the same texture name,
// limited-range black and white reach the ends, a short picture draws
// nothing and logs nothing, a picture over the size limit is logged once,
// and the GL state the window's renderer relies on is left as it was.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>

#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "xvfb.h"
#include "colour_bars.h"

namespace {

using gpuvid_test::kBars;

class GpuVid : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto x = testui::Xvfb::start(320, 240);
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
    std::vector<std::string> env{x_->env()};
    for (auto& s : testui::sanitizer_env()) env.push_back(s);
    e2e::ChildProcess p({TAL_GPUVID_PROBE_PATH, GetParam()}, env);
    ASSERT_TRUE(p.started());
    while (auto l = p.read_line(std::chrono::seconds(60))) {
      all_ += *l + "\n";
      const auto eq = l->find('=');
      if (eq != std::string::npos) facts_[l->substr(0, eq)] = l->substr(eq + 1);
    }
    ASSERT_EQ(p.wait_exit(std::chrono::seconds(30)), 0) << all_;
    ASSERT_EQ(facts_["done"], "1") << all_;
  }
  std::string fact(const std::string& k) { return facts_.count(k) ? facts_[k] : "<missing>"; }

  tal_test::EnvOverride no_display_{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan_{"ASAN_OPTIONS", testui::asan_options()};
  std::unique_ptr<testui::Xvfb> x_;
  std::map<std::string, std::string> facts_;
  std::string all_;
};

TEST_P(GpuVid, ColourBarsComeBackWithinThreeAtEveryRotation) {
  SCOPED_TRACE(all_);
  for (int rot = 0; rot < 4; ++rot) {
    std::istringstream in(fact("bars_" + std::to_string(rot)));
    for (int b = 0; b < 8; ++b) {
      int r = -1, g = -1, bl = -1;
      char c1 = 0, c2 = 0;
      ASSERT_TRUE(in >> r >> c1 >> g >> c2 >> bl) << "rotation " << rot << " bar " << b;
      EXPECT_NEAR(r, kBars[b][0], 3) << "rotation " << rot << " bar " << b;
      EXPECT_NEAR(g, kBars[b][1], 3) << "rotation " << rot << " bar " << b;
      EXPECT_NEAR(bl, kBars[b][2], 3) << "rotation " << rot << " bar " << b;
    }
  }
}

// A decoder's own frame, read where it lies: I420 and NV12 with padded
// rows draw the same bars as the tight picture, and the tight one after
// them too (the slot follows the layout).
TEST_P(GpuVid, HeldDecoderFramesDrawTheSameBarsWithTheirStrides) {
  for (const char* kind : {"held_i420_", "held_nv12_", "after_held_"})
    for (int rot : {0, 1}) {
      const std::string key = kind + std::to_string(rot);
      std::istringstream in(fact(key));
      for (int b = 0; b < 8; ++b) {
        int r = -1, g = -1, bl = -1;
        char comma = 0;
        ASSERT_TRUE(in >> r >> comma >> g >> comma >> bl) << key << " bar " << b << "\n" << all_;
        EXPECT_NEAR(r, kBars[b][0], 3) << key << " bar " << b;
        EXPECT_NEAR(g, kBars[b][1], 3) << key << " bar " << b;
        EXPECT_NEAR(bl, kBars[b][2], 3) << key << " bar " << b;
      }
    }
}

TEST_P(GpuVid, QuarterTurnsSwapTheSizeAndTheNameStaysThroughRebuilds) {
  SCOPED_TRACE(all_);
  const std::string name = fact("bars_0_size").substr(fact("bars_0_size").find("texture="));
  EXPECT_EQ(fact("bars_0_size"), "640x360 painted=640x360 " + name);
  EXPECT_EQ(fact("bars_1_size"), "360x640 painted=360x640 " + name);
  EXPECT_EQ(fact("bars_2_size"), "640x360 painted=640x360 " + name);
  EXPECT_EQ(fact("bars_3_size"), "360x640 painted=360x640 " + name);
  // Rotation 6 is a half turn: white's corner at the bottom right.
  int tl = -1, br = -1;
  const std::string rot6 = fact("rot6_size");
  ASSERT_EQ(rot6.rfind("640x360 " + name + " top_left=", 0), 0u) << rot6;
  ASSERT_EQ(std::sscanf(rot6.c_str() + rot6.find("top_left="), "top_left=%d bottom_right=%d", &tl, &br), 2) << rot6;
  EXPECT_LE(tl, 3);
  EXPECT_GE(br, 252);
  EXPECT_EQ(fact("resized"), "320x180 " + name);
}

TEST_P(GpuVid, LimitedRangeBlackAndWhiteReachTheEnds) {
  SCOPED_TRACE(all_);
  // Below 0.005 and above 0.995 of 255: every channel of every pixel.
  int lo = -1, hi = -1;
  char comma = 0;
  std::istringstream black(fact("flat_16"));
  ASSERT_TRUE(black >> lo >> comma >> hi);
  EXPECT_LE(hi, 1);
  std::istringstream white(fact("flat_235"));
  ASSERT_TRUE(white >> lo >> comma >> hi);
  EXPECT_GE(lo, 254);
}

TEST_P(GpuVid, ShortAndEmptyPicturesDrawNothingAndSayNothing) {
  SCOPED_TRACE(all_);
  EXPECT_EQ(fact("short"), "none");
  EXPECT_EQ(fact("empty"), "none");
  EXPECT_EQ(fact("logged_after_short"), "0");
}

TEST_P(GpuVid, APictureOverTheLimitIsDroppedAndLoggedOnce) {
  SCOPED_TRACE(all_);
  EXPECT_EQ(fact("big"), "0,0 logged=1");
  EXPECT_EQ(fact("big_line"), "[gpu-vid] кадр 8192x8192 превышает лимит GPU 4096 — отброшен");
}

TEST_P(GpuVid, PaintLeavesTheGlStateAsItWasAndRemoveDeletesTheTexture) {
  SCOPED_TRACE(all_);
  EXPECT_EQ(fact("state_kept"), "1");
  EXPECT_EQ(fact("removed_is_texture"), "0");
  EXPECT_EQ(fact("gl_error"), "0");
}

INSTANTIATE_TEST_SUITE_P(Paths, GpuVid, ::testing::Values("shader", "software"));

}  // namespace
