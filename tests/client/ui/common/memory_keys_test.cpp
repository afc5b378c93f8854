// The shared UI-memory keys: the copy toast's two-key writes and the chat
// switch moment.

#include "ui/common/memory_keys.h"

#include <gtest/gtest.h>

#include "headless_ui.h"

namespace {

// Checks the entries that UI code keeps in the context's memory by writing through one side and
// reading through the other: a raw double is read back by chat_switch_at, and the toast helpers
// are checked against what they stored. Each test builds its own HeadlessUi, so it starts with an
// empty memory.
TEST(MemoryKeys, ChatSwitchIsAbsentUntilWritten) {
  testui::HeadlessUi ui;
  EXPECT_FALSE(ui::chat_switch_at(ui.ctx()).has_value());
  ui.ctx().memory().set<double>("chat_switch_at", 4.25);
  EXPECT_EQ(ui::chat_switch_at(ui.ctx()), 4.25);
}

TEST(MemoryKeys, CopyToastWritesClearsAndOverwrites) {
  testui::HeadlessUi ui;
  auto& c = ui.ctx();
  ui::clear_copy_toast(c, "autocopy_at");  // nothing showing: no change
  EXPECT_EQ(c.memory().size(), 0u);
  ui::show_copy_toast(c, 10.0, "Ссылка скопирована");
  EXPECT_EQ(c.memory().get<double>("autocopy_at"), 10.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Ссылка скопирована");
  ui::show_copy_toast(c, 11.0, "Пин скопирован");
  EXPECT_EQ(c.memory().get<double>("autocopy_at"), 11.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Пин скопирован");
  ui::show_default_copy_toast(c, "autocopy_at", 12.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Текст скопирован");
  // This foreign entry shows that clearing takes out just the toast's time and text: the final
  // size of 1 is this key.
  c.memory().set<std::string>("unrelated", "x");
  ui::clear_copy_toast(c, "autocopy_at");
  EXPECT_FALSE(c.memory().get<double>("autocopy_at").has_value());
  EXPECT_FALSE(ui::copy_toast_text(c).has_value());
  EXPECT_EQ(c.memory().size(), 1u);
}

}  // namespace
