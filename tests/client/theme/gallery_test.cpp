// The widget gallery under a private Xvfb: a real window with Mesa's
// software OpenGL draws every styled widget, every icon and emoji into a
// PNG, which Python's Pillow then reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "child_process.h"
#include "gl_child_env.h"
#include "run_command.h"
#include "scratch.h"
#include "theme/icons.h"
#include "xvfb.h"

namespace {

TEST(Gallery, DrawsEveryWidgetAndEveryIconIntoAPicture) {
  tal_test::EnvOverride no_display("DISPLAY", std::nullopt);
  tal_test::EnvOverride asan("ASAN_OPTIONS", testui::asan_options());
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  tal_test::ScratchDir dir;
  const std::string png = (dir.path() / "gallery.png").string();
  std::vector<std::string> env{(*x)->env(), "APPDATA=" + dir.path().string()};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  e2e::ChildProcess p({TAL_GALLERY_PATH, "--scenario", "gallery", "--frames", "12", "--png", png, "--width", "1200",
                       "--height", "820"},
                      env);
  ASSERT_TRUE(p.started());
  std::string cells;
  while (auto line = p.read_line(std::chrono::seconds(60))) cells += *line + "\n";
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  ASSERT_TRUE(std::filesystem::exists(png));

  auto r = tal_test::run_command({"/usr/bin/python3", std::string(TAL_TEST_SOURCE_DIR) + "/tests/client/theme/check_gallery.py", png},
                                 dir.path(), cells, std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, long> seen;
  std::istringstream in(r.out);
  for (std::string k, v; in >> k >> v;) {
    if (k == "blank") ADD_FAILURE() << "icon cell without a glyph: " << v;
    else seen[k] = std::stol(v);
  }
  EXPECT_EQ(seen["width"], 1200);
  EXPECT_EQ(seen["height"], 820);
  EXPECT_GT(seen["colours"], 200);   // antialiased text, fills, glows, emoji
  EXPECT_GT(seen["accent"], 400);    // the accent button, labels, wordmark half
  EXPECT_GT(seen["online"], 50);     // the icon pill's green and the glow
  EXPECT_GT(seen["danger"], 50);     // the danger label and menu row
  EXPECT_EQ(seen["cells"], static_cast<long>(theme::icon::ALL.size()));  // one per icon
  EXPECT_EQ(seen["blank_cells"], 0);
  // Five emoji at 22 points: hundreds of coloured pixels, not specks.
  EXPECT_GT(seen["emoji_coloured"], 600);
  EXPECT_EQ(seen["sticker_drawn"], 1);
  EXPECT_GT(seen["sticker_colours"], 30);
  // Every icon is its own picture (a missing glyph would repeat one shape).
  EXPECT_EQ(seen["distinct_cells"], seen["cells"]);
}

}  // namespace
