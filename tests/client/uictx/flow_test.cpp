// The wrapping row, the right-to-left row, the hyperlink and the spinner
// on the headless GUI: where items land, what a click reports, what the
// double click and wheel gestures of the test GUI deliver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/spinner.h"

namespace {

void root(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
}

TEST(WrapRow, ItemsWrapOntoNewLinesAndTheRowTakesItsHeight) {
  testui::HeadlessUi ui;
  struct Case {
    std::vector<float> widths;
    int lines;
  };
  // Row 250 wide, spacing 10: 100+10+100 fits, a third 100 does not; an
  // item wider than the row takes a line of its own.
  const std::vector<Case> cases = {{{100}, 1}, {{100, 100}, 1}, {{100, 100, 100}, 2}, {{300, 50}, 2}, {{50, 300, 50}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widths.size());
    std::vector<ImVec2> at;
    int lines = 0;
    ImVec2 origin, after;
    ui.frame([&] {
      root([&] {
        {
          uictx::WrapRow row(250, ImVec2(10, 4));
          origin = row.origin();
          for (float w : c.widths) {
            row.place(ImVec2(w, 20));
            at.push_back(ImGui::GetCursorScreenPos());
            ImGui::Dummy(ImVec2(w, 20));
          }
          lines = row.lines();
        }
        after = ImGui::GetCursorScreenPos();
      });
    });
    EXPECT_EQ(lines, c.lines);
    EXPECT_FLOAT_EQ(at.front().x, origin.x);
    // The cursor continues below the last line.
    EXPECT_GE(after.y, origin.y + c.lines * 20 + (c.lines - 1) * 4);
    float y = origin.y;
    for (std::size_t i = 1; i < at.size(); ++i) {
      if (at[i].y > y) {  // a new line starts at the row's left edge
        EXPECT_FLOAT_EQ(at[i].x, origin.x);
        EXPECT_FLOAT_EQ(at[i].y, y + 24);
        y = at[i].y;
      } else {
        EXPECT_FLOAT_EQ(at[i].x, at[i - 1].x + c.widths[i - 1] + 10);
      }
    }
  }
}

TEST(RightToLeftRow, ItemsStackLeftwardsFromTheRightEdge) {
  testui::HeadlessUi ui;
  std::vector<ImVec2> at;
  float right_edge = 0;
  ui.frame([&] {
    root([&] {
      right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
      uictx::RightToLeftRow row(6, 30);
      for (float w : {40.0f, 70.0f}) {
        row.place(ImVec2(w, 10));
        at.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(w, 10));
      }
    });
  });
  ASSERT_EQ(at.size(), 2u);
  EXPECT_FLOAT_EQ(at[0].x, right_edge - 40);
  EXPECT_FLOAT_EQ(at[1].x, right_edge - 40 - 6 - 70);
  EXPECT_FLOAT_EQ(at[1].y - at[0].y, 0);  // centred in the same 30-point line
}

TEST(Hyperlink, ClickIsReportedOnceAndOnlyOnTheLink) {
  testui::HeadlessUi ui;
  int clicks = 0, other = 0;
  auto draw = [&] {
    root([&] {
      if (uictx::hyperlink(ui.ctx(), "l1", "https://example.test/a")) ++clicks;
      uictx::register_item(ui.ctx(), "link");
      if (ImGui::Button("other")) ++other;
      uictx::register_item(ui.ctx(), "other");
    });
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("link", draw));
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(ui.click("other", draw));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(other, 1);
}

TEST(Spinner, TakesItsSquareAndTurnsWithTime) {
  testui::HeadlessUi ui;
  ImVec2 size;
  ui.frame([&] {
    root([&] {
      uictx::spinner(ui.ctx(), 6.5f, 0xA1A9B8FFu);
      size = ImGui::GetItemRectSize();
    });
  });
  EXPECT_FLOAT_EQ(size.x, 13);
  EXPECT_FLOAT_EQ(size.y, 13);
  EXPECT_NEAR(uictx::spinner_angle(0.25), 3.14159265f / 2, 1e-5);
  EXPECT_NEAR(uictx::spinner_angle(3.5), 3.14159265f, 1e-5);
}

TEST(HeadlessGestures, DoubleClickAndWheelReachTheQueries) {
  testui::HeadlessUi ui;
  bool doubled = false;
  float wheel = 0;
  auto draw = [&] {
    root([&] {
      ImGui::Button("target");
      uictx::register_item(ui.ctx(), "target");
      doubled = doubled || uictx::button_double_clicked(ui.ctx(), uictx::PointerButton::Primary);
      wheel += uictx::wheel_delta(ui.ctx());
    });
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("target", draw));
  EXPECT_FALSE(doubled);
  ui.advance(1.0);  // a second later: a new run of clicks
  ASSERT_TRUE(ui.double_click("target", draw));
  EXPECT_TRUE(doubled);
  ASSERT_TRUE(ui.wheel("target", 2.0f, draw));
  // Two notches reach the query as points, as the window backend gives them.
  EXPECT_FLOAT_EQ(wheel, 2.0f * uictx::kWheelPointsPerNotch);
}

}  // namespace
