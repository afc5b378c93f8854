// The headless harness itself: scripted clicks reach ImGui's widgets through
// the item registry, as the screens' table tests will use them.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/panel.h"
#include "imgui_internal.h"

namespace {

TEST(HeadlessUi, ClickingARegisteredItemPressesThatItemOnly) {
  testui::HeadlessUi ui;
  int pressed[5] = {};
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("rows");
    for (int i = 0; i < 5; ++i) {
      ImGui::PushID(i);
      if (ImGui::Button("★")) ++pressed[i];
      uictx::register_item(ui.ctx(), "star#" + std::to_string(i));
      ImGui::PopID();
    }
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_EQ(ui.ctx().items().size(), 5u);
  ASSERT_TRUE(ui.click("star#3", draw));
  EXPECT_EQ(pressed[3], 1);
  EXPECT_EQ(pressed[0] + pressed[1] + pressed[2] + pressed[4], 0);
  EXPECT_FALSE(ui.click("star#9", draw));
}

TEST(Panel, SidePanelsTakeTheirWidthAndTheCentreTheRest) {
  testui::HeadlessUi ui(1000, 600);
  ImVec2 left_size, centre_pos, centre_size, right_pos;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 600));
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    {
      uictx::Panel l("left", uictx::PanelSide::Left, 200);
      left_size = ImGui::GetWindowSize();
    }
    {
      uictx::Panel r("right", uictx::PanelSide::Right, 150);
      right_pos = ImGui::GetWindowPos();
    }
    {
      uictx::Panel c("centre", uictx::PanelSide::Central, 150);
      centre_pos = ImGui::GetWindowPos();
      centre_size = ImGui::GetWindowSize();
    }
    ImGui::End();
  });
  EXPECT_FLOAT_EQ(left_size.x, 200);
  EXPECT_GE(centre_pos.x, 200);
  EXPECT_LE(centre_pos.x + centre_size.x, right_pos.x + 0.5f);
  EXPECT_GT(centre_size.x, 500);
}

}  // namespace

#include "uictx/viewports.h"

namespace {

TEST(DeferredViewport, WithoutSeparateWindowsTheBodyDrawsInsideTheFrame) {
  testui::HeadlessUi ui;
  int calls = 0;
  uictx::Context* seen = nullptr;
  auto body = std::make_shared<const std::function<void(uictx::Context&)>>([&](uictx::Context& c) {
    ++calls;
    seen = &c;
    ImGui::TextUnformatted("Доска");
  });
  uictx::ViewportDesc desc;
  desc.title = "ЛАДАКС — ДОСКА КАНАЛА";
  desc.inner_size = {600, 700};
  const auto id = uictx::named_viewport("talvorin-tablet");
  bool window_there = false;
  for (int i = 0; i < 3; ++i)
    ui.frame([&] {
      uictx::show_deferred_viewport(ui.ctx(), id, desc, body);
      window_there = ImGui::FindWindowByName((desc.title + "##" + std::to_string(id)).c_str()) != nullptr;
    });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(seen, &ui.ctx());
  EXPECT_TRUE(window_there);
  uictx::show_deferred_viewport(ui.ctx(), id, desc, nullptr);  // no body: nothing
  EXPECT_EQ(calls, 3);
}

}  // namespace

namespace {

// The zoom as the window backends apply it: the display in points, the
// framebuffer scale and the pointer follow; out-of-range and NaN zooms are
// held to what the interface can show.
TEST(Zoom, TheFrameIsInPointsAndThePointerFollows) {
  testui::HeadlessUi ui(980, 660);
  struct Case {
    float asked, kept;
  };
  for (const Case c : {Case{1.25f, 1.25f}, Case{2.0f, 2.0f}, Case{10.0f, 3.0f}, Case{0.1f, 0.5f},
                       Case{std::nanf(""), 1.0f}}) {
    SCOPED_TRACE(c.asked);
    uictx::set_zoom_factor(ui.ctx(), c.asked);
    EXPECT_FLOAT_EQ(uictx::zoom_factor(ui.ctx()), c.kept);
    ui.ctx().make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(980, 660);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.MousePos = ImVec2(490, 330);
    uictx::apply_zoom_to_frame(ui.ctx());
    EXPECT_FLOAT_EQ(io.DisplaySize.x, 980 / c.kept);
    EXPECT_FLOAT_EQ(io.DisplaySize.y, 660 / c.kept);
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.kept);
    EXPECT_FLOAT_EQ(io.MousePos.x, 490 / c.kept);
    // A pointer outside the window stays outside.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    uictx::apply_zoom_to_frame(ui.ctx());
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);
  }
  // The harness draws at the zoom too: a window as wide as the display is
  // 980 / 2 points wide.
  uictx::set_zoom_factor(ui.ctx(), 2.0f);
  float width = 0;
  ui.frame([&] { width = ImGui::GetIO().DisplaySize.x; });
  EXPECT_FLOAT_EQ(width, 490);
}

}  // namespace
