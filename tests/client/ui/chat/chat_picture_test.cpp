// The chat column in a real window (own Xvfb, Mesa): the own bubble's fill
// is the accent at 13 % over the background. The fill is kept premultiplied
// and handed to ImGui as straight alpha; drawn without that conversion the
// bubble would come out nearly as dark as the background. The media window's
// photo tiles: square, grey when undecodable, a thumbnail cut not squeezed.

#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "xvfb.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[static_cast<std::size_t>(y * width + x) * 4]; }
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

TEST(ChatPicture, OwnBubbleIsTheAccentAtThirteenPercentOverTheBackground) {
  tal_test::EnvOverride no_display{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan{"ASAN_OPTIONS", testui::asan_options()};
  tal_test::ScratchDir dir;
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  std::vector<std::string> env{(*x)->env(), "APPDATA=" + dir.path().string(), "TAL_CHAT_PROBE=1"};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  const std::string png = (dir.path() / "chat.png").string();
  e2e::ChildProcess p({TAL_CHAT_SCENARIO_PATH, "--scenario", "chat", "--frames", "12", "--png", png, "--width", "900",
                       "--height", "700"},
                      env);
  ASSERT_TRUE(p.started());
  std::string probe;
  while (auto line = p.read_line(std::chrono::seconds(60)))
    if (line->rfind("own_bubble ", 0) == 0) probe = *line;
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(30)), 0);
  ASSERT_FALSE(probe.empty()) << "the scenario printed no own bubble";
  std::istringstream in(probe.substr(11));
  float x0, y0, x1, y1;
  int ar, ag, ab;
  ASSERT_TRUE(in >> x0 >> y0 >> x1 >> y1 >> ar >> ag >> ab) << probe;
  auto pic = read_png(png);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 900);
  const int y = static_cast<int>((y0 + y1) / 2);
  const int inside = static_cast<int>(x0) + 3;   // the card's padding, left of its content
  const int outside = static_cast<int>(x0) - 5;  // the column's background beside it
  ASSERT_GT(x1 - x0, 40.f) << probe;
  ASSERT_GE(outside, 0);
  ASSERT_LT(x1, pic->width) << probe;
  ASSERT_TRUE(y > 0 && y < pic->height) << probe << " in a picture " << pic->height << " high";
  const auto* bg = pic->at(outside, y);
  const auto* fill = pic->at(inside, y);
  const double a = 33.0 / 255.0;
  const int accent[3] = {ar, ag, ab};
  for (int c = 0; c < 3; ++c) {
    const double want = accent[c] * a + bg[c] * (1 - a);
    EXPECT_NEAR(fill[c], want, 3.0) << "channel " << c << ", background " << int(bg[c]) << ", accent " << accent[c];
  }
}

// The media window's photo tiles in a real window: 96 points square, the
// grey RGB(35,39,48) tile for a picture that did not decode, and a portrait
// thumbnail cut to its middle square (not squeezed): near the tile's top the
// red of the picture's row 44 of 200, where a squeezed one would show row 6.
TEST(ChatPicture, GalleryTilesAreSquareGreyOrCutToTheMiddle) {
  tal_test::EnvOverride no_display{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan{"ASAN_OPTIONS", testui::asan_options()};
  tal_test::ScratchDir dir;
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  std::vector<std::string> env{(*x)->env(), "APPDATA=" + dir.path().string(), "TAL_GALLERY_PROBE=1"};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  const std::string png = (dir.path() / "gallery.png").string();
  e2e::ChildProcess p({TAL_CHAT_SCENARIO_PATH, "--scenario", "gallery", "--frames", "12", "--png", png, "--width", "1370",
                       "--height", "440"},
                      env);
  ASSERT_TRUE(p.started());
  std::map<int, std::array<float, 4>> tiles;
  while (auto line = p.read_line(std::chrono::seconds(60)))
    if (line->rfind("tile ", 0) == 0) {
      std::istringstream in(line->substr(5));
      int id;
      std::array<float, 4> r{};
      if (in >> id >> r[0] >> r[1] >> r[2] >> r[3]) tiles[id] = r;
    }
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(30)), 0);
  ASSERT_EQ(tiles.size(), 3u);
  auto pic = read_png(png);
  ASSERT_TRUE(pic);
  for (const auto& [id, r] : tiles) {
    SCOPED_TRACE(id);
    EXPECT_FLOAT_EQ(r[2] - r[0], 96);
    EXPECT_FLOAT_EQ(r[3] - r[1], 96);
  }
  // Newest first: the portrait (13), the undecodable one (12), the sunset (11).
  EXPECT_LT(tiles[13][0], tiles[12][0]);
  EXPECT_LT(tiles[12][0], tiles[11][0]);
  const auto& grey = tiles[12];
  const auto* g = pic->at(static_cast<int>(grey[0]) + 8, static_cast<int>(grey[1]) + 48);  // left of the glyph
  EXPECT_NEAR(g[0], 35, 2);
  EXPECT_NEAR(g[1], 39, 2);
  EXPECT_NEAR(g[2], 48, 2);
  const auto& tall = tiles[13];
  const int cx = static_cast<int>((tall[0] + tall[2]) / 2), top = static_cast<int>(tall[1]) + 4;
  const auto* t = pic->at(cx, top);
  // Row 40 + 4 × 120 / 96 = 45 of the picture: red 200 - 45 / 2; green 80 + column 60.
  EXPECT_NEAR(t[0], 178, 5);
  EXPECT_NEAR(t[1], 140, 5);
  EXPECT_NEAR(t[2], 60, 5);
}

}  // namespace
