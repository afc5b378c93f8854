// The danger confirmation's content on the headless GUI: a click on either
// button, Escape winning over a click in the same frame, an undecided frame
// keeping 2, and the fixed 360-point width.

#include "ui/pieces/confirm_body.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"

namespace {

struct ConfirmRig {
  testui::HeadlessUi ui;
  bool escape = false;
  std::string body = "Канал «Штаб» и вся его переписка исчезнут.";
  std::uint8_t last = ui::kConfirmUndecided;
  std::vector<std::uint8_t> results;
  std::function<void()> fn() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::Begin("confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
      std::uint8_t result = ui::kConfirmUndecided;
      ui::confirm_dialog_body(ui.ctx(), "Удалить канал?", body, "Удалить", result, escape);
      ImGui::End();
      results.push_back(result);
      last = result;
    };
  }
};

TEST(ConfirmBody, ButtonsEscapeAndTheUndecidedFrame) {
  struct Case {
    const char* name;
    const char* click;  // none: a plain frame
    bool escape;
    std::uint8_t want;
  };
  const Case cases[] = {
      {"nothing", nullptr, false, ui::kConfirmUndecided},
      {"confirm", "confirm_ok", false, ui::kConfirmConfirmed},
      {"cancel", "confirm_cancel", false, ui::kConfirmCancelled},
      {"Escape alone", nullptr, true, ui::kConfirmCancelled},
      {"Escape and a click on the action", "confirm_ok", true, ui::kConfirmCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfirmRig r;
    r.ui.frame(r.fn());
    r.escape = c.escape;
    if (c.click)
      ASSERT_TRUE(r.ui.click(c.click, r.fn()));
    else
      r.ui.frame(r.fn());
    EXPECT_EQ(r.last, c.want);
    if (!c.click && !c.escape) { EXPECT_TRUE(r.ui.ctx().items().find("confirm_ok")); }  // still open and drawn
  }
}

TEST(ConfirmBody, WidthStaysAt360WithALongBody) {
  ConfirmRig r;
  r.body.clear();
  for (int i = 0; i < 80; ++i) r.body += "длинное объяснение ";
  r.ui.frame(r.fn());
  r.ui.frame(r.fn());
  const auto body = r.ui.ctx().items().find("confirm_body");
  const auto ok = r.ui.ctx().items().find("confirm_ok");
  const auto cancel = r.ui.ctx().items().find("confirm_cancel");
  ASSERT_TRUE(body && ok && cancel);
  EXPECT_LE(body->x1 - body->x0, ui::kConfirmWidth + 0.5f);
  EXPECT_GT(body->y1 - body->y0, 3 * ImGui::GetTextLineHeight());  // wrapped over several lines
  EXPECT_NEAR(ok->x1 - cancel->x0, ui::kConfirmWidth, 1.0f);        // the action at the right end
}

}  // namespace
