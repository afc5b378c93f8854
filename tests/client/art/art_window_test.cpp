// Every embedded picture and theme icon through the real path under the
// test's own Xvfb: decoded, uploaded on the GUI thread into OpenGL (Mesa's
// software renderer), drawn, and read back from the window's PNG. The
// oracle is numpy sampling Pillow's decoding of the same files the way
// linear filtering does (texel centres, no mipmaps, clamped edges).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "art/art.h"
#include "art_test_support.h"
#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "theme_icons/theme_icons.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;

// The file is complete on return, because the temporary stream closes at the end of the statement.
void write_bytes(const fs::path& p, std::span<const std::uint8_t> b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Recomputes what each 48-pixel cell should show and compares it with the screenshot. Cell k is in
// column k % 16 and row k / 16, so cell 20 starts at (192, 48). Sheets are expected at frame 5,
// with the same inset of 1/1024 as the library's rectangles. A cell passes with a mean error of at
// most 6 that is also smaller than its error against the next name's picture. One sticker at 96
// pixels is checked separately below the sixth row.
const char* kOracle = R"(
import sys
import numpy as np
from PIL import Image
shot_path, d, names = sys.argv[1], sys.argv[2], sys.argv[3].split(',')
shot = np.asarray(Image.open(shot_path).convert('RGB')).astype(np.float64)
CELL, COLS, INSET = 48, 16, 1.0 / 1024

def sample(img, u0, v0, u1, v1, size):
    # Linear filtering at each pixel centre, texels clamped to the edge.
    h, w, _ = img.shape
    t = (np.arange(size) + 0.5) / size
    u = u0 + (u1 - u0) * t
    v = v0 + (v1 - v0) * t
    x = np.clip(u * w - 0.5, 0, w - 1)
    y = np.clip(v * h - 0.5, 0, h - 1)
    x0 = np.floor(x).astype(int); y0 = np.floor(y).astype(int)
    x1 = np.minimum(x0 + 1, w - 1); y1 = np.minimum(y0 + 1, h - 1)
    fx = (x - x0)[None, :, None]; fy = (y - y0)[:, None, None]
    a = img[y0][:, x0]; b = img[y0][:, x1]; c = img[y1][:, x0]; e = img[y1][:, x1]
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + e * fx) * fy

def expected(name, size):
    img = np.asarray(Image.open('%s/%s.webp' % (d, name)).convert('RGB')).astype(np.float64)
    if name.endswith('_anim'):
        c, r = 5 % 4, 5 // 4
        return sample(img, c / 4 + INSET, r / 4 + INSET, (c + 1) / 4 - INSET, (r + 1) / 4 - INSET, size)
    return sample(img, 0, 0, 1, 1, size)

want = [expected(n, CELL) for n in names]
bad = 0
for k, n in enumerate(names):
    x, y = CELL * (k % COLS), CELL * (k // COLS)
    got = shot[y:y + CELL, x:x + CELL]
    err = np.abs(got - want[k]).mean()
    # Closer to its own picture than to its neighbour in the table: the
    # right picture, not just a plausible one.
    other = np.abs(got - want[(k + 1) % len(names)]).mean()
    if err > 6 or err >= other:
        bad += 1
        print('cell', k, n, 'error', round(err, 2), 'neighbour', round(other, 2))
sy = CELL * 6
got = shot[sy:sy + 96, 0:96]
err = np.abs(got - expected('stk_rocket', 96)).mean()
if err > 6:
    bad += 1
    print('sticker error', round(err, 2))
print('bad', bad)
)";

TEST(ArtWindow, EveryPictureAndThemeIconIsDrawnFromItsTexture) {
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  // The variable is overridden for this process; the child gets its display settings from the
  // environment list built below.
  tal_test::EnvOverride no_display{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan{"ASAN_OPTIONS", testui::asan_options()};
  tal_test::ScratchDir dir;
  std::string names;
  // The order of the names matters: the oracle derives each cell's place from its index in this
  // list, so it must match the order in which the scenario draws, art names first.
  for (auto n : art::ART_NAMES) {
    write_bytes(dir.path() / (std::string(n) + ".webp"), *art::asset_bytes(n));
    names += (names.empty() ? "" : ",") + std::string(n);
  }
  // All still theme icons come before the animated ones.
  for (bool anim : {false, true})
    for (std::uint8_t c = 0; c < theme_icons::kThemeCount; ++c) {
      const std::string n = "theme_" + std::to_string(c) + (anim ? "_anim" : "");
      write_bytes(dir.path() / (n + ".webp"), theme_icons::theme_icon_bytes(c, anim));
      names += "," + n;
    }
  const std::string png = (dir.path() / "art.png").string();
  std::vector<std::string> env{(*x)->env()};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  // The size follows from the oracle's grid: 16 columns of 48 pixels make 768, and six rows plus
  // the 96-pixel sticker need 384 of the 400 pixels in height.
  e2e::ChildProcess p({TAL_ART_SCENARIO_PATH, "--scenario", "art", "--frames", "3", "--png", png, "--width", "768",
                       "--height", "400"},
                      env);
  ASSERT_TRUE(p.started());
  // The screenshot is read only after the child has ended with 0, so the oracle does not meet a
  // half-written PNG.
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  int rc = -1;
  const std::string out = arttest::run_python(kOracle, {png, dir.path().string(), names}, &rc);
  ASSERT_EQ(rc, 0) << out;
  // Wrong cells do not change the script's exit code. They show only in the printed total, and the
  // lines before it name each cell with its error.
  EXPECT_NE(out.find("bad 0\n"), std::string::npos) << out;
}

}  // namespace
