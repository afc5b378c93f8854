// Resizable side panels (width kept in UI memory, clamped to its range,
// dragged on the inner edge) and content-sized top panels (last frame's
// height, at least 20 points).

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/panel.h"
#include "uictx/ui_memory.h"

namespace {

struct Sizes {
  float users = 0, banner = 0;
  float users_left = 0;  // the users column's inner edge on screen
};

Sizes draw(testui::HeadlessUi& ui, int banner_lines) {
  Sizes out;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1000, 600));
  ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
  {
    uictx::Panel top("banner_stack", uictx::PanelSide::Top, uictx::PanelSizing::content_height(ui.ctx().memory()), 0, true);
    for (int i = 0; i < banner_lines; ++i) ImGui::TextUnformatted("строка");
    out.banner = top.extent().y;
  }
  {
    uictx::Panel users("users", uictx::PanelSide::Right, uictx::PanelSizing::resizable_width(ui.ctx().memory(), 262, 220, 460),
                       0, true);
    ImGui::Button("members");
    uictx::register_item(ui.ctx(), "users_button");
    out.users = users.extent().x;
    out.users_left = users.screen_pos().x;
  }
  ImGui::End();
  return out;
}

TEST(PanelSizing, ResizableWidthStartsAtItsDefaultAndStaysInRange) {
  struct Case {
    std::optional<float> kept;
    float want;
  };
  const Case cases[] = {{std::nullopt, 262}, {300, 300}, {100, 220}, {900, 460}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept ? *c.kept : -1);
    testui::HeadlessUi ui(1000, 600);
    if (c.kept) ui.ctx().memory().set<float>("panel_width:users", *c.kept);
    Sizes s;
    ui.frame([&] { s = draw(ui, 1); });
    EXPECT_FLOAT_EQ(s.users, c.want);
  }
}

TEST(PanelSizing, DraggingTheInnerEdgeResizesWithinTheRange) {
  testui::HeadlessUi ui(1000, 600);
  Sizes s;
  // A marker over the handle on the users column's inner (left) edge, so the
  // scripted drag starts there; the handle is the item under it.
  auto frame = [&] {
    s = draw(ui, 1);
    const float left = s.users_left;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 600));
    ImGui::Begin("root");
    ImGui::SetCursorScreenPos(ImVec2(left + 1, 300));
    ImGui::Dummy(ImVec2(2, 2));
    uictx::register_item(ui.ctx(), "users_edge");
    ImGui::End();
  };
  ui.frame(frame);
  ui.frame(frame);
  ASSERT_FLOAT_EQ(s.users, 262);
  ASSERT_TRUE(ui.drag("users_edge", {-100, 0}, frame));
  ui.frame(frame);
  EXPECT_NEAR(s.users, 362, 1.0f);
  EXPECT_NEAR(uictx::Panel::remembered_size(ui.ctx().memory(), "users", uictx::PanelSide::Right), 362, 1.0f);
  ASSERT_TRUE(ui.drag("users_edge", {-400, 0}, frame));  // past the range
  ui.frame(frame);
  EXPECT_FLOAT_EQ(s.users, 460);
  ASSERT_TRUE(ui.drag("users_edge", {600, 0}, frame));
  ui.frame(frame);
  EXPECT_FLOAT_EQ(s.users, 220);
}

TEST(PanelSizing, ContentHeightFollowsLastFrameWithAMinimumOfTwenty) {
  testui::HeadlessUi ui(1000, 600);
  Sizes s;
  ui.frame([&] { s = draw(ui, 0); });
  EXPECT_FLOAT_EQ(s.banner, 20);  // nothing measured yet: the minimum
  ui.frame([&] { s = draw(ui, 0); });
  EXPECT_FLOAT_EQ(s.banner, 20);  // empty content keeps the minimum
  ui.frame([&] { s = draw(ui, 3); });
  ui.frame([&] { s = draw(ui, 3); });
  const float three = s.banner;
  EXPECT_GT(three, 3 * ImGui::GetTextLineHeight());
  ui.frame([&] { s = draw(ui, 3); });
  EXPECT_FLOAT_EQ(s.banner, three);  // settled
  ui.frame([&] { s = draw(ui, 1); });
  ui.frame([&] { s = draw(ui, 1); });
  EXPECT_LT(s.banner, three);
}

}  // namespace
