// The scenario runner under a test's own Xvfb: real windows, Mesa's software
// OpenGL, PNG output, and the window-manager properties of a secondary
// window as xprop reads them.

#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "xvfb.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Picture> read_png(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  Picture p;
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  p.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

class ScenarioRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testui::Xvfb::start();
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e{xvfb_->env(), "APPDATA=" + dir_.path().string()};
    for (auto& s : testui::sanitizer_env()) e.push_back(s);
    return e;
  }

  // Children inherit the environment first: a DISPLAY of the caller's would
  // win over the one added for the child.
  tal_test::EnvOverride no_display_{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan_{"ASAN_OPTIONS", testui::asan_options()};
  tal_test::ScratchDir dir_;
  std::unique_ptr<testui::Xvfb> xvfb_;
};

TEST_F(ScenarioRunner, RendersThirtyFramesIntoANonBlankPicture) {
  const std::string png = (dir_.path() / "app.png").string();
  e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", "app", "--frames", "30", "--png", png, "--width", "800", "--height",
                       "500"},
                      env());
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  auto pic = read_png(png);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 800);
  EXPECT_EQ(pic->height, 500);
  // Not blank: text was drawn (many light pixels on the dark background) in
  // more than a handful of colours.
  std::set<std::uint32_t> colours;
  std::size_t light = 0;
  for (std::size_t i = 0; i + 3 < pic->rgba.size(); i += 4) {
    const auto* px = &pic->rgba[i];
    colours.insert(px[0] | px[1] << 8 | px[2] << 16);
    if (px[0] > 180 && px[1] > 180 && px[2] > 180) ++light;
  }
  EXPECT_GT(colours.size(), 16u);
  EXPECT_GT(light, 2000u);
}

TEST_F(ScenarioRunner, SecondaryWindowStaysOnTopOutOfTheTaskbarWithoutDecorations) {
  const auto done = dir_.path() / "done";
  e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", "secondary", "--frames", "3", "--print-windows", "--hold-until",
                       done.string()},
                      env());
  ASSERT_TRUE(p.started());
  auto main_line = p.wait_for("window main ", std::chrono::seconds(30));
  auto second_line = p.wait_for("window secondary ", std::chrono::seconds(30));
  ASSERT_TRUE(main_line && second_line);
  auto props = [&](const std::string& line) {
    const std::string id = line.substr(line.rfind(' ') + 1);
    e2e::ChildProcess x({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS", "WM_NAME", "WM_NORMAL_HINTS"}, {xvfb_->env()});
    std::string all;
    while (auto l = x.read_line(std::chrono::seconds(10))) all += *l + "\n";
    EXPECT_EQ(x.wait_exit(std::chrono::seconds(10)), 0);
    return all;
  };
  const std::string second = props(*second_line);
  const std::string main = props(*main_line);
  tal_test::write_file(done, "");
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 0);

  EXPECT_NE(second.find("_NET_WM_STATE_ABOVE"), std::string::npos) << second;
  EXPECT_NE(second.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << second;
  // Motif hints: flags = decorations field valid, decorations = none.
  EXPECT_NE(second.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << second;
  EXPECT_NE(second.find("\"talvorin-secondary-test\""), std::string::npos) << second;
  // Not resizable: its size limits are its size, both ways.
  EXPECT_NE(second.find("program specified minimum size: 240 by 240"), std::string::npos) << second;
  EXPECT_NE(second.find("program specified maximum size: 240 by 240"), std::string::npos) << second;
  // The main window has none of them.
  EXPECT_EQ(main.find("program specified maximum size"), std::string::npos) << main;
  EXPECT_EQ(main.find("_NET_WM_STATE_ABOVE"), std::string::npos) << main;
  EXPECT_EQ(main.find("SKIP_TASKBAR"), std::string::npos) << main;
}

TEST_F(ScenarioRunner, DeferredViewportOpensWhileShownAndClosesAfter) {
  const std::string png = (dir_.path() / "deferred.png").string();
  e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", "deferred", "--frames", "20", "--print-windows", "--png", png}, env());
  ASSERT_TRUE(p.started());
  EXPECT_TRUE(p.wait_for("windows 2 at frame 0", std::chrono::seconds(30)));
  EXPECT_TRUE(p.wait_for("windows 1 at frame 10", std::chrono::seconds(30)));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 0);
  // After the secondary window (and its renderer's font texture) went, the
  // main window still draws its text from the shared atlas.
  auto pic = read_png(png);
  ASSERT_TRUE(pic);
  std::size_t light = 0;
  for (std::size_t i = 0; i + 3 < pic->rgba.size(); i += 4)
    if (pic->rgba[i] > 180 && pic->rgba[i + 1] > 180 && pic->rgba[i + 2] > 180) ++light;
  EXPECT_GT(light, 500u);
}

TEST(ScenarioRunnerArgs, UnknownScenarioAndMissingDisplayFail) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
  };
  const Case cases[] = {
      {"unknown scenario", {"--scenario", "nope"}, {"DISPLAY=:1"}, 2},
      {"bad frame count", {"--scenario", "app", "--frames", "0"}, {"DISPLAY=:1"}, 2},
      {"unknown argument", {"--colour"}, {}, 2},
      // No X server on display 999 (the lock-file check of the helper keeps
      // test servers in 200..899).
      {"no display", {"--scenario", "app"}, {"DISPLAY=:999"}, 3},
  };
  tal_test::EnvOverride no_display("DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{TAL_SCENARIO_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::ChildProcess p(argv, c.env);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), c.code);
  }
}

}  // namespace

namespace {

// The camera broadcast's preview goes the real way under a real renderer:
// the worker's slot, the texture upload and the window; the colour bars
// show as large areas of their pure colours, in the preview window beside
// the source picker, or over the whole window in the full-screen view.
TEST_F(ScenarioRunner, OwnPreviewShowsTheCameraPictureFromItsSlot) {
  struct Case {
    const char* scenario;
    std::size_t at_least;  // pixels of each bar's colour
  };
  // The 320 × 240 window shows the 16:9 picture about 300 px wide (bars of
  // some 75 × 170 px); it opens over the chat column, where the source
  // picker of this scenario lies over all but its lowest 50 px (bars of
  // some 75 × 50 px show). Full screen it is 980 px wide (some 245 × 550).
  const Case cases[] = {{"app_media", 3'000}, {"app_fullscreen", 100'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string png = (dir_.path() / (std::string(c.scenario) + ".png")).string();
    e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", c.scenario, "--frames", "30", "--png", png, "--width", "980",
                         "--height", "660"},
                        env());
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
    auto pic = read_png(png);
    ASSERT_TRUE(pic);
    std::size_t magenta = 0, cyan = 0, yellow = 0;
    for (std::size_t i = 0; i + 3 < pic->rgba.size(); i += 4) {
      const auto* px = &pic->rgba[i];
      const bool r = px[0] > 245, g = px[1] > 245, b = px[2] > 245;
      const bool r0 = px[0] < 10, g0 = px[1] < 10, b0 = px[2] < 10;
      magenta += r && g0 && b;
      cyan += r0 && g && b;
      yellow += r && g && b0;
    }
    EXPECT_GT(magenta, c.at_least);
    EXPECT_GT(cyan, c.at_least);
    EXPECT_GT(yellow, c.at_least);
  }
}

}  // namespace

namespace {

// The channel-proxy window's cases B (an owner without a proxy), C (the
// owner's form after a bad port) and D (the channel's proxy with the local
// proxy running) drawn over the whole App: each picture shows the window
// (its title bar's blue across the middle of the top) and the three differ
// inside it.
TEST_F(ScenarioRunner, ProxyWindowCasesDrawTheirOwnContent) {
  std::vector<Picture> pics;
  for (const char* s : {"app_proxy_b", "app_proxy_c", "app_proxy_d"}) {
    SCOPED_TRACE(s);
    const std::string png = (dir_.path() / (std::string(s) + ".png")).string();
    e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", s, "--frames", "30", "--png", png, "--width", "980",
                         "--height", "660"},
                        env());
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
    auto pic = read_png(png);
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 980);
    ASSERT_EQ(pic->height, 660);
    pics.push_back(std::move(*pic));
  }
  // The window is centred, 400 points wide: rows 100 to 560 of columns 300 to 680.
  auto differ = [](const Picture& a, const Picture& b) {
    std::size_t n = 0;
    for (int y = 100; y < 560; ++y)
      for (int x = 300; x < 680; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * 980 + x) * 4;
        n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
      }
    return n;
  };
  EXPECT_GT(differ(pics[0], pics[1]), 5000u);
  EXPECT_GT(differ(pics[1], pics[2]), 5000u);
  EXPECT_GT(differ(pics[0], pics[2]), 5000u);
}

}  // namespace

namespace {

// The board's three tabs over the demo channel: each draws, and only the
// photos tab shows the scheme decoded through the map path (its dark green
// field fills a good part of the window).
TEST_F(ScenarioRunner, BoardTabsDrawAndThePhotosTabShowsTheDecodedMap) {
  for (const auto& [name, want_field] : {std::pair{"board_photos", true}, {"board_participants", false}, {"board_memo", false}}) {
    SCOPED_TRACE(name);
    const std::string png = (dir_.path() / (std::string(name) + ".png")).string();
    e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", name, "--frames", "10", "--png", png, "--width", "600", "--height", "700"},
                        env());
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
    auto pic = read_png(png);
    ASSERT_TRUE(pic);
    std::size_t field = 0, light = 0;
    for (std::size_t i = 0; i + 3 < pic->rgba.size(); i += 4) {
      const auto* px = &pic->rgba[i];
      field += std::abs(px[0] - 34) < 6 && std::abs(px[1] - 58) < 6 && std::abs(px[2] - 44) < 6;
      light += px[0] > 180 && px[1] > 180 && px[2] > 180;
    }
    EXPECT_GT(light, 500u) << "text was drawn";
    if (want_field) EXPECT_GT(field, 600u * 700u / 5) << "the scheme's field";
    else EXPECT_LT(field, 100u);
  }
}

}  // namespace
// The overlay tiles' scenario: the tile speaking on wave 3 has its 2-point
// border in the wave's green down its left edge, the reconnecting tile its
// border in the danger red, and the video tile its picture's middle band.
TEST_F(ScenarioRunner, OverlayTilesShowTheWaveBorderTheReconnectingRedAndThePicture) {
  const std::string png = (dir_.path() / "overlay_tiles.png").string();
  e2e::ChildProcess p({TAL_SCENARIO_PATH, "--scenario", "overlay_tiles", "--frames", "30", "--png", png, "--width", "840",
                       "--height", "300"},
                      env());
  ASSERT_TRUE(p.started());
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  auto pic = read_png(png);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 840);
  // Pixels of one colour (within 12 per channel) in a column band.
  auto count = [&](int x0, int x1, int y0, int y1, int r, int g, int b) {
    std::size_t n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const auto* px = &pic->rgba[(static_cast<std::size_t>(y) * 840 + x) * 4];
        n += std::abs(px[0] - r) <= 12 && std::abs(px[1] - g) <= 12 && std::abs(px[2] - b) <= 12;
      }
    return n;
  };
  // Above the glow's ring, which crosses the left edge lower down.
  EXPECT_GT(count(18, 26, 28, 60, 120, 220, 120), 50u) << "the wave-3 border of the speaking tile";
  EXPECT_GT(count(218, 226, 40, 160, 255, 77, 94), 100u) << "the reconnecting tile's red border";
  EXPECT_GT(count(505, 575, 90, 190, 200, 180, 80), 3000u) << "the video picture's middle band";
}
