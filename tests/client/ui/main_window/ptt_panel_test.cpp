// The main window's bottom panel holds the whole push-to-talk bar: for each
// variant of the bar, drawn with the program's look and fonts at the
// program's window size, the panel's child window needs no vertical scroll
// and every item the bar registers lies inside the panel.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "headless_ui.h"
#include "screen_states.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "theme/theme.h"
#include "ui/main_window/main_window.h"

namespace {

struct Variant {
  const char* name;
  bool returning, text_room, on_air, vox, speaking;
  std::vector<const char*> items;  // registered by the bar in this variant
};

state::StateSnapshot snapshot_of(const Variant& c) {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  s.account_email = "anna@mail.test";  // signed in: the main layout
  if (c.returning) s.desired_label = "Штаб";
  messages::RoomInfo voice_room, text_room;
  voice_room.id = 30;
  voice_room.voice = true;
  text_room.id = 31;
  s.room_list = {voice_room, text_room};
  s.current_channel = c.text_room ? 31u : 30u;
  s.self_voice_active = c.on_air;
  s.self_speaking = c.speaking;
  s.rtt_ms = 42;
  return s;
}

// The panel's child window: ImGui names a child "<parent>/<id>_<hash>".
ImGuiWindow* panel_window(std::string_view id) {
  const std::string part = "/" + std::string(id) + "_";
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find(part) != std::string_view::npos && w->WasActive) return w;
  return nullptr;
}

TEST(PttPanel, HoldsEveryVariantOfTheBarWithoutScrolling) {
  const Variant cases[] = {
      {"reconnecting", true, false, true, false, false, {"ptt_spinner", "ptt_title", "ptt_subtitle", "conn_dot"}},
      {"text-only room", false, true, true, false, false, {"ptt_title", "ptt_subtitle", "conn_dot"}},
      {"off air", false, false, false, false, false, {"ptt_title", "conn_link", "conn_dot"}},
      {"vox", false, false, true, true, true, {"ptt_title", "ptt_level", "ptt_on_air", "conn_dot"}},
      {"push to talk", false, false, true, false, false, {"ptt_hold", "ptt_level", "ptt_on_air", "conn_link", "conn_dot"}},
      {"push to talk, speaking", false, false, true, false, true, {"ptt_hold", "ptt_level", "ptt_on_air", "conn_dot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::HeadlessUi ui{980, 660};
    theme::install(ui.ctx(), 0);
    testui::ScreenStates state;
    ui::MainWindowInputs in;
    in.display_size = {980, 660};
    in.ptt.vox_enabled = c.vox;
    in.ptt.mic_level = 0.3f;
    const ui::MainWindowView view = ui::decide_main_window(snapshot_of(c), state, in);
    ASSERT_EQ(view.frame.screen, ui::MainScreen::Main);
    // Content-sized panels take last frame's height: the third frame has the settled layout.
    for (int i = 0; i < 3; ++i) ui.frame([&] { ui::draw_main_window(ui.ctx(), view, state); });
    ui.ctx().make_current();
    ImGuiWindow* w = panel_window("ptt_bar");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.y, ui::kPttBarHeight);
    EXPECT_FALSE(w->ScrollbarY) << "content " << w->ContentSize.y << " in " << w->Size.y << "\n" << ui.ctx().items().to_text();
    EXPECT_EQ(w->ScrollMax.y, 0.0f);
    // The panel lies at the bottom of the window, above its margin.
    EXPECT_NEAR(w->Pos.y + w->Size.y, 660 - theme::SPACING.window_margin, 0.5f);
    for (const char* label : c.items) {
      const auto r = ui.ctx().items().find(label);
      ASSERT_TRUE(r.has_value()) << label;
      EXPECT_GE(r->y0, w->Pos.y) << label;
      EXPECT_LE(r->y1, w->Pos.y + w->Size.y) << label;
      EXPECT_GE(r->x0, w->Pos.x) << label;
      EXPECT_LE(r->x1, w->Pos.x + w->Size.x) << label;
    }
  }
}

}  // namespace
