// The crop dialog drawn by OpenGL (Mesa) under the test's own Xvfb: in the
// PNG of the window a white photo shows as a full-brightness disc of radius
// 160 inside a dimmed 320-point square, counted by numpy.

#include <gtest/gtest.h>

#include "art_test_support.h"
#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "xvfb.h"

namespace {

TEST(CropWindowPng, TheCircleIsBrightAndTheRestOfTheSquareDimmed) {
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  tal_test::EnvOverride no_display{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan{"ASAN_OPTIONS", testui::asan_options()};
  tal_test::ScratchDir dir;
  const std::string png = (dir.path() / "crop.png").string();
  std::vector<std::string> env{(*x)->env()};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  e2e::ChildProcess p({TAL_CROP_SCENARIO_PATH, "--scenario", "crop_white", "--frames", "4", "--png", png, "--width", "700",
                       "--height", "600"},
                      env);
  ASSERT_TRUE(p.started());
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  int rc = -1;
  const std::string out = arttest::run_python(R"(
import sys, math
import numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
white = (a.min(axis=2) >= 252).sum()
dim = ((a >= 88) & (a <= 112)).all(axis=2).sum()
disc = math.pi * 160 ** 2
print('white', white, 'dim', dim)
ok = abs(white - disc) < 0.04 * disc and abs(dim - (320 ** 2 - disc)) < 0.06 * (320 ** 2 - disc)
print('ok' if ok else 'bad')
)",
                                              {png}, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ok\n"), std::string::npos) << out;
}

}  // namespace
