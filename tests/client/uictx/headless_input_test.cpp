// The harness's scripted input on real ImGui widgets: typing and Enter in a
// text field, a right-click's context menu, hovering, a drag, and copy and
// paste through the recorded clipboard.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/key_names.h"
#include "uictx/queries.h"

namespace {

using uictx::Key;

void begin_window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("harness", nullptr, ImGuiWindowFlags_NoDecoration);
}

// One single-line field registered as "field", Enter reported per frame.
struct Field {
  std::array<char, 128> buf{};
  int entered = 0;
  explicit Field(const char* text = "") { std::strncpy(buf.data(), text, buf.size() - 1); }
  std::string text() const { return buf.data(); }
  void draw(testui::HeadlessUi& ui) {
    begin_window();
    if (ImGui::InputText("##field", buf.data(), buf.size(), ImGuiInputTextFlags_EnterReturnsTrue)) ++entered;
    uictx::register_item(ui.ctx(), "field");
    ImGui::End();
  }
};

TEST(HeadlessInput, TypedCharactersLandInTheClickedFieldAndEnterConfirmsIt) {
  testui::HeadlessUi ui;
  Field f;
  auto draw = [&] { f.draw(ui); };
  ui.frame(draw);
  ui.type_text("мимо");  // no field has the focus yet: nothing is typed
  ui.frame(draw);
  EXPECT_EQ(f.text(), "");
  ASSERT_TRUE(ui.type_into("field", "Привет, мир 👋", draw));
  EXPECT_EQ(f.text(), "Привет, мир 👋");
  EXPECT_EQ(f.entered, 0);
  ui.type_text("!");
  ui.frame(draw);
  ui.key(Key::Backspace);
  ui.frame(draw);
  ui.key(Key::Backspace);
  ui.frame(draw);
  EXPECT_EQ(f.text(), "Привет, мир ");
  ui.key(Key::Enter);
  bool enter_seen = false;
  ui.frame([&] {
    enter_seen = uictx::enter_pressed(ui.ctx());
    draw();
  });
  EXPECT_TRUE(enter_seen);  // the screens' query sees the same key
  EXPECT_EQ(f.entered, 1);
  ui.frame(draw);  // the key was released after its frame
  EXPECT_EQ(f.entered, 1);
  EXPECT_FALSE(ui.type_into("nowhere", "x", draw));
}

TEST(HeadlessInput, RightClickOpensTheItemsContextMenuAndALeftClickDoesNot) {
  testui::HeadlessUi ui;
  int menu_frames = 0;
  bool right_seen = false;
  auto draw = [&] {
    begin_window();
    ImGui::Button("Файл");
    uictx::register_item(ui.ctx(), "file");
    if (ImGui::BeginPopupContextItem("file_menu")) {
      ++menu_frames;
      ImGui::TextUnformatted("Удалить");
      ImGui::EndPopup();
    }
    ImGui::End();
    right_seen = right_seen || uictx::button_clicked(ui.ctx(), uictx::PointerButton::Secondary);
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("file", draw));
  ui.frame(draw);
  EXPECT_EQ(menu_frames, 0);
  EXPECT_FALSE(right_seen);
  ASSERT_TRUE(ui.right_click("file", draw));
  EXPECT_TRUE(right_seen);
  const int after_release = menu_frames;
  ui.frame(draw);
  EXPECT_GE(after_release, 1);
  EXPECT_EQ(menu_frames, after_release + 1);  // open until dismissed
  EXPECT_TRUE(ImGui::IsPopupOpen("file_menu", ImGuiPopupFlags_AnyPopupId));
}

TEST(HeadlessInput, HoverReachesOnlyTheItemUnderThePointerAndPressesNothing) {
  testui::HeadlessUi ui;
  bool hovered[2] = {};
  int pressed = 0;
  auto draw = [&] {
    begin_window();
    for (int i = 0; i < 2; ++i) {
      ImGui::PushID(i);
      if (ImGui::Button("Кнопка")) ++pressed;
      hovered[i] = ImGui::IsItemHovered();
      uictx::register_item(ui.ctx(), "button#" + std::to_string(i));
      ImGui::PopID();
    }
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_FALSE(hovered[0] || hovered[1]);
  ASSERT_TRUE(ui.hover("button#1", draw));
  EXPECT_FALSE(hovered[0]);
  EXPECT_TRUE(hovered[1]);
  ASSERT_TRUE(ui.hover("button#0", draw));
  EXPECT_TRUE(hovered[0]);
  EXPECT_FALSE(hovered[1]);
  EXPECT_EQ(pressed, 0);
  EXPECT_FALSE(ui.hover("button#7", draw));
}

TEST(HeadlessInput, DragMovesADragValueByThePointersTravel) {
  testui::HeadlessUi ui;
  float value = 0.0f;
  bool clicked = false;
  auto draw = [&] {
    begin_window();
    ImGui::SetNextItemWidth(200);
    ImGui::DragFloat("##volume", &value, 0.5f, -1000.0f, 1000.0f);
    uictx::register_item(ui.ctx(), "volume");
    ImGui::End();
    clicked = clicked || uictx::button_clicked(ui.ctx(), uictx::PointerButton::Primary);
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.drag("volume", uictx::Vec2{120, 0}, draw));
  EXPECT_FLOAT_EQ(value, 60.0f);  // 120 points at 0.5 a point
  EXPECT_FALSE(clicked);          // a drag's release completes no click
  ui.advance(1.0);  // a second press this soon would be a double-click: ImGui's text entry
  ASSERT_TRUE(ui.drag("volume", uictx::Vec2{-40, 0}, draw, 2));
  EXPECT_FLOAT_EQ(value, 40.0f);
}

TEST(HeadlessInput, CtrlCCopiesTheSelectionAndCtrlVPastesTheRecordedText) {
  testui::HeadlessUi ui;
  Field f("Секрет канала");
  auto draw = [&] { f.draw(ui); };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("field", draw));
  ui.key(Key::C);  // without Ctrl the key copies nothing
  ui.frame(draw);
  EXPECT_TRUE(ui.clipboard().copied.empty());
  ui.key(Key::A, uictx::Modifiers{.ctrl = true});
  ui.frame(draw);
  ui.key(Key::C, uictx::Modifiers{.ctrl = true});
  ui.frame(draw);
  ASSERT_EQ(ui.clipboard().copied.size(), 1u);
  EXPECT_EQ(ui.clipboard().copied[0], "Секрет канала");
  ui.clipboard().paste = "Новый текст";
  ui.key(Key::A, uictx::Modifiers{.ctrl = true});
  ui.frame(draw);
  ui.key(Key::V, uictx::Modifiers{.ctrl = true});
  ui.frame(draw);
  EXPECT_EQ(f.text(), "Новый текст");
}

// The names key presses carry for the hotkey capture: the toolkit's 117 in
// its numbering; the frame's named presses in order, releases and unnamed
// keys left out; a key held down across frames.
TEST(HeadlessInput, NamedKeyPressesAndAKeyHeld) {
  static_assert(uictx::kKeyNames.size() == 117);
  EXPECT_EQ(uictx::kKeyNames[0], "ArrowDown");
  EXPECT_EQ(uictx::kKeyNames[36], "Num0");
  EXPECT_EQ(uictx::kKeyNames[46], "A");
  EXPECT_EQ(uictx::kKeyNames[72], "F1");
  EXPECT_EQ(uictx::kKeyNames[106], "F35");
  EXPECT_EQ(uictx::kKeyNames[116], "IntlBackslash");
  EXPECT_TRUE(uictx::is_key_name("Copy"));
  EXPECT_FALSE(uictx::is_key_name("F36"));
  testui::HeadlessUi ui;
  std::vector<uictx::NamedKeyPress> seen;
  bool held = true;
  auto draw = [&] {
    seen = uictx::named_key_presses(ui.ctx());
    held = uictx::any_key_held(ui.ctx());
  };
  ui.frame(draw);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(held);
  ui.key_named("F7");
  ui.ctx().push_event(uictx::KeyEvent{uictx::Key::Other, true, false, {}, ""});       // a key with no name
  ui.ctx().push_event(uictx::KeyEvent{uictx::Key::Other, false, false, {}, "F7"});    // its release
  ui.key(uictx::Key::Escape);
  ui.key_named("J", true);
  ui.frame(draw);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "F7");
  EXPECT_FALSE(seen[0].repeat);
  EXPECT_EQ(seen[1].name, "Escape");
  EXPECT_EQ(seen[2].name, "J");
  EXPECT_TRUE(seen[2].repeat);
  EXPECT_TRUE(held);  // pressed in this frame
  ui.frame(draw);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(held);
  ui.hold_key(true);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_TRUE(held);
  ui.hold_key(false);
  ui.frame(draw);
  EXPECT_FALSE(held);
}

}  // namespace

// What App reads of the frame through the window host instead of the
// toolkit: the display in points (the zoom divides the window's pixels) and
// whether the primary button is held anywhere.
TEST(HeadlessInput, TheHostsDisplaySizeFollowsTheZoomAndTheHeldButtonIsSeenUntilItsRelease) {
  testui::HeadlessUi ui;
  bool down = false, secondary = false;
  uictx::Vec2 display;
  auto draw = [&] {
    begin_window();
    ImGui::Button("Кнопка");
    uictx::register_item(ui.ctx(), "button");
    ImGui::End();
    down = uictx::pointer_button_down(ui.ctx(), uictx::PointerButton::Primary);
    secondary = uictx::pointer_button_down(ui.ctx(), uictx::PointerButton::Secondary);
    display = uictx::display_size(ui.ctx());
  };
  ui.frame(draw);
  EXPECT_FLOAT_EQ(display.x, ui.pixel_size().x);
  EXPECT_FLOAT_EQ(display.y, ui.pixel_size().y);
  EXPECT_FALSE(down);
  ASSERT_TRUE(ui.press("button", draw));
  EXPECT_TRUE(down);
  EXPECT_FALSE(secondary);
  ui.release(draw);
  ui.frame(draw);
  EXPECT_FALSE(down);
  uictx::set_zoom_factor(ui.ctx(), 2.0f);
  ui.frame(draw);
  EXPECT_FLOAT_EQ(display.x * 2.0f, ui.pixel_size().x);
  EXPECT_FLOAT_EQ(display.y * 2.0f, ui.pixel_size().y);
}
