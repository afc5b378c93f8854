// The pieces' gallery under a private Xvfb: a real window with Mesa's
// software OpenGL draws the rows, bars, dialog body and PIN block into a
// PNG; zbarimg (an independent QR decoder) must read back exactly the join
// link the block encoded, from the code as drawn at its 210-point size.

#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "gl_child_env.h"
#include "run_command.h"
#include "scratch.h"
#include "xvfb.h"

namespace {

TEST(PiecesGallery, QrCodeInThePictureDecodesToTheLink) {
  tal_test::EnvOverride no_display("DISPLAY", std::nullopt);
  tal_test::EnvOverride asan("ASAN_OPTIONS", testui::asan_options());
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  tal_test::ScratchDir dir;
  const std::string png = (dir.path() / "pieces.png").string();
  std::vector<std::string> env{(*x)->env(), "APPDATA=" + dir.path().string()};
  for (auto& s : testui::sanitizer_env()) env.push_back(s);
  e2e::ChildProcess p({TAL_PIECES_GALLERY_PATH, "--scenario", "pieces", "--frames", "12", "--png", png, "--width",
                       "1300", "--height", "860"},
                      env);
  ASSERT_TRUE(p.started());
  std::string link;
  while (auto line = p.read_line(std::chrono::seconds(60)))
    if (line->rfind("link ", 0) == 0) link = line->substr(5);
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  ASSERT_TRUE(std::filesystem::exists(png));
  ASSERT_EQ(link, "https://talvorin.example/join#p=12345678&s=10.0.0.5:7001");

  auto r = tal_test::run_command({"/usr/bin/zbarimg", "-q", "--raw", png}, dir.path(), "", std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string decoded = r.out;
  while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
  EXPECT_EQ(decoded, link);
}

}  // namespace
