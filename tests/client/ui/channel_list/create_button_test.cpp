// The "КАНАЛЫ" plus button: what a click does to the create dialog (fresh
// fields, also when it is already open) and the button on the headless GUI.

#include "ui/channel_list/create_button.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"

namespace {

// Checks what the plus button leads to: a create dialog whose own fields are empty, and one
// reported click per press. The first test hands a fully filled set of fields to the opening call,
// so a value that survives shows up, while the edit form's name must stay. The second draws the
// decided view in a small window and adds up the return values over frames.
ui::ChannelFormFields filled() {
  ui::ChannelFormFields f;
  f.channel_name = "Старый штаб";
  f.channel_theme = 3;
  f.channel_private = true;
  f.room_name = "Оперативная";
  f.channel_emblem = std::vector<std::uint8_t>(4096, 0xAB);
  f.edit_name = "Лобби";  // another form's field: the plus leaves it alone
  return f;
}

TEST(CreateButton, AClickOpensTheDialogWithFreshFieldsEvenWhenAlreadyOpen) {
  // A reset tied only to the closed-to-open change would pass with false and keep the old text
  // with true.
  for (const bool was_open : {false, true}) {
    SCOPED_TRACE(was_open);
    bool open = was_open;
    ui::ChannelFormFields f = filled();
    ui::open_create_dialog(open, f);
    EXPECT_TRUE(open);
    EXPECT_EQ(f.channel_name, "");
    EXPECT_EQ(f.room_name, "") << "the dialog's second field";
    EXPECT_FALSE(f.channel_private);
    EXPECT_EQ(f.channel_theme, 0);
    EXPECT_FALSE(f.channel_emblem) << "the emblem's buffer released";
    EXPECT_EQ(f.edit_name, "Лобби");
  }
}

TEST(CreateButton, ThePlusIsStrongWithItsHoverTextAndReportsTheClick) {
  const auto v = ui::decide_create_channel_or_room_button();
  EXPECT_EQ(v.glyph, std::string(theme::icon::PLUS.utf8));
  EXPECT_EQ(v.tooltip, "Создать канал или комнату");
  EXPECT_EQ(v.item, "create_channel");

  testui::HeadlessUi ui{300, 200};
  int clicks = 0, frames = 0;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    clicks += ui::create_channel_or_room_button(ui.ctx(), v, 30);
    ++frames;
    ImGui::End();
  };
  // A frame without input records the button's rectangle and shows that drawing alone reports
  // nothing.
  ui.frame(draw);
  EXPECT_EQ(clicks, 0);
  const auto r = ui.ctx().items().find("create_channel");
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->x1 - r->x0, 30, 0.5f);
  ASSERT_TRUE(ui.click("create_channel", draw));
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(ui.click("create_channel", draw));
  EXPECT_EQ(clicks, 2) << "each click reports once";
  EXPECT_GT(frames, 2);
}

}  // namespace
