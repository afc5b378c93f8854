// The window loop's present path under a test's own Xvfb: a frame equal to
// the one shown reaches the renderer once; a changed frame, a texture
// replaced or changed in place, and an expose each bring a render; the font
// atlas's pixels are freed once uploaded, also after the fonts are rebuilt,
// and text still draws after a secondary window came and went.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>

#include "child_process.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "xvfb.h"

namespace {

struct Counts {
  long rendered = -1, skipped = -1;
};

// The probe's own Xvfb, and the environment the probe runs in.
class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testui::Xvfb::start();
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
    env_ = {x_->env()};
    for (auto& s : testui::sanitizer_env()) env_.push_back(s);
  }
  tal_test::EnvOverride no_display_{"DISPLAY", std::nullopt};
  tal_test::EnvOverride asan_{"ASAN_OPTIONS", testui::asan_options()};
  std::unique_ptr<testui::Xvfb> x_;
  std::vector<std::string> env_;
};

TEST_F(Present, UnchangedFramesReachTheRendererOnceAndChangesExposesAndTexturesBringOneMore) {
  e2e::ChildProcess p({TAL_PRESENT_PROBE_PATH}, env_);
  ASSERT_TRUE(p.started());
  std::vector<std::string> lines;
  while (auto l = p.read_line(std::chrono::seconds(60))) lines.push_back(*l);
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);

  std::map<std::string, Counts> step;
  std::map<std::string, long> fact;
  const std::regex step_line(R"(^(\w+) rendered=(\d+) skipped=(\d+)$)"), fact_line(R"(^(\w+)=(\d+)$)");
  std::string all;
  for (const auto& l : lines) {
    all += l + "\n";
    std::smatch m;
    if (std::regex_match(l, m, step_line))
      step[m[1]] = Counts{std::stol(m[2]), std::stol(m[3])};
    else if (std::regex_match(l, m, fact_line))
      fact[m[1]] = std::stol(m[2]);
  }
  SCOPED_TRACE(all);
  // Three equal frames: the first is rendered, the other two are not.
  EXPECT_EQ(step["same"].rendered, 1);
  EXPECT_EQ(step["same"].skipped, 2);
  EXPECT_EQ(step["changed"].rendered, 2);
  EXPECT_EQ(step["again"].rendered, 2);
  EXPECT_EQ(step["image"].rendered, 3);  // the image appeared once
  EXPECT_EQ(step["replaced"].rendered, 4);
  EXPECT_EQ(step["changed_in_place"].rendered, 5);
  // A texture updated in place twice: each update alone brings a render
  // (a read-back frame after each renders anyway), showing the new picture.
  EXPECT_EQ(step["preview_red"].rendered, 6);
  EXPECT_EQ(step["preview_green"].rendered, 8);
  EXPECT_EQ(fact["preview_red_seen"], 1);
  EXPECT_EQ(fact["preview_green_seen"], 1);
  // The expose brought exactly one render, the frame after it none.
  EXPECT_EQ(step["exposed"].rendered, 10);
  EXPECT_EQ(step["after_expose"].rendered, 10);
  // A square moving over an unchanged window: five frames redrawn only
  // around it, and the window shows what a whole redraw shows (no trail of
  // old squares, nothing drawn at a mirrored place).
  EXPECT_EQ(fact["partial"], 5);
  EXPECT_EQ(fact["partial_mismatch"], 0);
  EXPECT_GT(fact["square_red"], 100);
  // The atlas's pixels went with the upload, and text still draws from the
  // font texture after a secondary window closed and after a rebuild.
  EXPECT_EQ(fact["atlas_pixels"], 0);
  EXPECT_EQ(fact["font_texture_kept"], 1);
  EXPECT_GT(fact["light"], 500);
  EXPECT_EQ(fact["reloaded_atlas_pixels"], 0);
  EXPECT_GT(step["reloaded"].rendered, step["after_expose"].rendered);
  // Larger glyphs: more light pixels than before.
  EXPECT_GT(fact["light_reloaded"], fact["light"]);
}

// Keys pressed and released while no frame is drawn (a slow frame, or
// scripted input): every press still reaches a frame, in order with the
// typed text.
TEST_F(Present, TapsBetweenTwoFramesAreEachSeenPressedInOrderWithTheText) {
  e2e::ChildProcess p({TAL_PRESENT_PROBE_PATH, "--keys"}, env_);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for("keys_ready", std::chrono::seconds(60)));
  // Through XTEST, as a keyboard would: "ab", two BackSpaces, "c", Enter.
  // 40 ms apart: GLFW takes a release and a press of one key closer than
  // 20 ms for the keyboard's auto-repeat.
  e2e::ChildProcess xdo({"/usr/bin/xdotool", "key", "--delay", "40", "a", "b", "BackSpace", "BackSpace", "c", "Return"},
                        std::vector<std::string>{x_->env()});
  ASSERT_EQ(xdo.wait_exit(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(p.write_line("go"));
  auto result = p.wait_for("enter=", std::chrono::seconds(60));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "enter=1 backspace=2 text=c");
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace

// A window loop given a deadline ends by it even when the window asks for
// no frame and no event comes (a bench's or probe's timed loop), and not
// before it.
TEST_F(Present, TheWindowLoopEndsByItsDeadlineOverAQuietWindow) {
  e2e::ChildProcess p({TAL_PRESENT_PROBE_PATH, "--quiet-run"}, env_);
  ASSERT_TRUE(p.started());
  std::string all;
  std::optional<std::string> result;
  while (auto l = p.read_line(std::chrono::seconds(20))) {
    all += *l + "\n";
    if (l->rfind("quiet_run ", 0) == 0) result = *l;
  }
  SCOPED_TRACE(all);
  ASSERT_TRUE(result) << "the loop did not end";
  ASSERT_EQ(p.wait_exit(std::chrono::seconds(20)), 0);
  std::smatch m;
  const std::regex line(R"(^quiet_run frames=(\d+) elapsed_ms=(\d+)$)");
  ASSERT_TRUE(std::regex_match(*result, m, line)) << *result;
  // The first frame was drawn (it is due when the window opens); the loop
  // slept the rest, and ended at its deadline, not at once.
  EXPECT_GE(std::stol(m[1]), 1);
  EXPECT_GE(std::stol(m[2]), 300);
  EXPECT_LT(std::stol(m[2]), 10000);
}
