// The update button and the pinned message row: what each sends, when the
// cross is shown, and the snippet's one-line cut at code points.

#include "ui/pieces/pinned_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"

namespace {

// The message's timestamp serves as its key: it forms the button's label and goes into PinMessage,
// where false means unpin. Without permission the view holds no command, and the row then draws no
// cross.
TEST(PinnedItem, TheCrossOnlyForWhoMayUnpinAndItSendsTheUnpin) {
  const auto allowed = ui::decide_pinned_item(1'700'000'000'123, "встречаемся у моста", true);
  EXPECT_EQ(allowed.label, "unpin#1700000000123");
  EXPECT_EQ(allowed.snippet, "встречаемся у моста");
  EXPECT_EQ(allowed.unpin, std::optional<net::NetCommand>(net::cmd::PinMessage{1'700'000'000'123, false}));
  EXPECT_FALSE(ui::decide_pinned_item(5, "x", false).unpin);

  testui::HeadlessUi ui{400, 200};
  std::vector<net::NetCommand> sent;
  auto drawing = [&](const ui::PinnedItemView& v) {
    // The view is copied into the returned lambda because the parameter is gone by the time the
    // lambda runs; ui and sent outlive it and are captured by reference.
    return [&, v] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("pinned", nullptr, ImGuiWindowFlags_NoDecoration);
      if (auto c = ui::pinned_item_row(ui.ctx(), v)) sent.push_back(*c);
      ImGui::End();
    };
  };
  const auto denied = ui::decide_pinned_item(5, "только текст", false);
  ui.frame(drawing(denied));
  EXPECT_FALSE(ui.ctx().items().find("unpin#5")) << "the snippet alone";
  // Same timestamp and text as the denied view, so permission alone accounts for the cross
  // appearing.
  const auto mine = ui::decide_pinned_item(5, "только текст", true);
  ui.frame(drawing(mine));
  ASSERT_TRUE(ui.click("unpin#5", drawing(mine)));
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::PinMessage{5, false}}));
}

TEST(PinnedItem, SnippetIsCutAtCodePointsWithAnEllipsis) {
  // Each code point 10 wide, so a limit counts code points.
  auto width = [](std::string_view t) {
    float n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and add no width, so "Привет", 12 bytes
    // long, measures 60.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80 ? 10.0f : 0.0f;
    return n;
  };
  struct Case {
    const char* text;
    float limit;
    const char* want;
  };
  // The ellipsis counts towards the limit. "Привет мир" is 10 code points, 100 wide; at 99 only
  // nine fit, eight of the text and the ellipsis. At 15 there is room for the ellipsis alone. In
  // "a😀b" a limit of 25 holds two, so the emoji is dropped whole, not split into bytes.
  const Case cases[] = {
      {"Привет мир", 100, "Привет мир"},  // exactly fits
      {"Привет мир", 99, "Привет м…"},
      {"Привет мир", 60, "Приве…"},
      {"abc", 15, "…"},
      {"", 0, ""},
      {"a😀b", 25, "a…"},  // a four-byte code point goes whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::fit_one_line(c.text, c.limit, width), c.want);
  }
}

TEST(UpdateRestart, TheAccentButtonSendsTheInstall) {
  EXPECT_EQ(ui::update_restart_command(), net::NetCommand(net::cmd::InstallUpdate{}));
  testui::HeadlessUi ui{400, 200};
  std::vector<net::NetCommand> sent;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("update", nullptr, ImGuiWindowFlags_NoDecoration);
    if (auto c = ui::update_restart_button(ui.ctx(), "update_install")) sent.push_back(*c);
    ImGui::End();
  };
  // An idle frame sends nothing, so the single command at the end comes from the click.
  ui.frame(draw);
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(ui.click("update_install", draw));
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::InstallUpdate{}}));
}

}  // namespace

#include "ui/pieces/broadcast_confirm.h"

namespace {

// Runs the same steps with and without a selected area, since the layout and the cancel button
// must not depend on it.
TEST(BroadcastConfirm, StartOnlyWithASelectionAndCancelAlwaysCloses) {
  EXPECT_FALSE(ui::decide_broadcast_confirm(false).start_enabled);
  EXPECT_TRUE(ui::decide_broadcast_confirm(true).start_enabled);
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    testui::HeadlessUi ui{400, 200};
    // Keeps the answer of each frame. A click can span several frames, and counting over all of
    // them shows that it is reported once and not repeated.
    std::vector<ui::BroadcastConfirmIntents> answers;
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("region", nullptr, ImGuiWindowFlags_NoDecoration);
      answers.push_back(ui::broadcast_confirm(ui.ctx(), ui::decide_broadcast_confirm(selected)));
      ImGui::End();
    };
    ui.frame(draw);
    // Start is recorded even when greyed out, so both lookups hold a value in either pass.
    const auto cancel = *ui.ctx().items().find("region_cancel"), start = *ui.ctx().items().find("region_start");
    // From the right end: "Отмена" last, "Транслировать" before it.
    EXPECT_LT(start.x1, cancel.x0) << "Транслировать comes before Отмена";
    // The window is 400 wide and starts at 0, so its content ends at 400 less the padding; the
    // tolerance absorbs rounding.
    EXPECT_NEAR(cancel.x1, 400 - ImGui::GetStyle().WindowPadding.x, 1.5f) << "the row ends at the window's right";
    answers.clear();
    // The click must find its button in both passes; whether it counts is decided by the answers
    // below.
    ASSERT_TRUE(ui.click("region_start", draw));
    int confirms = 0, cancels = 0;
    // The bools add as 0 or 1, and the comma keeps both sums inside the loop body.
    for (const auto& a : answers) confirms += a.confirm, cancels += a.cancel;
    EXPECT_EQ(confirms, selected ? 1 : 0) << "greyed out without an area";
    EXPECT_EQ(cancels, 0);
    answers.clear();
    ASSERT_TRUE(ui.click("region_cancel", draw));
    confirms = cancels = 0;
    for (const auto& a : answers) confirms += a.confirm, cancels += a.cancel;
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(confirms, 0);
  }
}

}  // namespace
