// The wave lists, the status menu and the role list: row texts, the
// selected row and what a click sends; the popup bodies on the headless GUI.

#include "ui/pieces/pickers.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"

namespace {

// Wraps the command in NetCommand because on_click and the sent value have that type, so tests
// compare whole commands, role and wave together.
net::NetCommand pick(std::string role, std::uint8_t freq) { return net::cmd::PickRole{std::move(role), freq}; }

// Row index equals wave number in both lists: row 0 is the air and rows 1 to 10 are "F1" to "F10",
// eleven in all. The two lists differ in the text of row 0, and that is why it is checked apart
// from the loop.
TEST(WaveLists, TextsSelectionAndCommands) {
  const auto own = ui::decide_pick_role_item(3, std::nullopt);
  const auto editor = ui::decide_role_wave_list();
  ASSERT_EQ(own.size(), 11u);
  ASSERT_EQ(editor.size(), 11u);
  EXPECT_EQ(own[0].text, "эфир (все)");
  EXPECT_EQ(editor[0].text, "эфир");
  for (std::uint8_t w = 1; w <= 10; ++w) {
    // Without the cast a uint8_t would be streamed as a character, and the trace would show a
    // control code in place of the number.
    SCOPED_TRACE(int(w));
    EXPECT_EQ(own[w].text, "F" + std::to_string(w));
    EXPECT_EQ(editor[w].text, own[w].text);
    EXPECT_EQ(editor[w].value, w);
    EXPECT_EQ(own[w].selected, w == 3);
  }
  EXPECT_EQ(own[3].on_click, pick("", 3));  // no role: an empty role, wave 3
  const auto with_role = ui::decide_pick_role_item(3, std::string("Медик"));
  EXPECT_EQ(with_role[7].on_click, pick("Медик", 7));
  EXPECT_EQ(with_role[3].on_click, pick("Медик", 3));  // the selected wave is sent again
  // 11 is the first value past the last row and 255 the largest the type holds. A current wave
  // with no row selects nothing; it is not clamped to F10.
  for (std::uint8_t cur : {11, 200, 255}) {
    SCOPED_TRACE(int(cur));
    for (const auto& r : ui::decide_pick_role_item(cur, std::nullopt)) EXPECT_FALSE(r.selected);
  }
  EXPECT_EQ(ui::role_wave_text(0), "эфир");
  EXPECT_EQ(ui::role_wave_text(10), "F10");
}

TEST(WaveLists, ClickingTheSelectedWaveSendsItAgainAndTheEditorListStores) {
  testui::HeadlessUi ui;
  // The rows are decided once, outside draw, so F4 stays the selected row over all the frames and
  // the click below lands on a row that is already selected.
  const auto rows = ui::decide_pick_role_item(4, std::string("Связист"));
  std::optional<net::NetCommand> sent;
  std::uint8_t wave = 0;
  bool changed = false;
  // Both lists share a window and differ by label prefix. The results are stored only when a list
  // reports something, so a later frame without a click can't wipe what the click produced.
  auto draw = [&] {
    ImGui::Begin("lists");
    if (auto c = ui::pick_role_item(ui.ctx(), rows)) sent = c;
    if (ui::role_wave_list(ui.ctx(), wave)) changed = true;
    ImGui::End();
  };
  // The rows must have been drawn once before a click can find them by label.
  ui.frame(draw);
  ASSERT_TRUE(ui.click("my_freq#4", draw));
  EXPECT_EQ(sent, pick("Связист", 4));
  // The two lists work apart: picking in the own list leaves the editor's wave alone.
  EXPECT_FALSE(changed);
  ASSERT_TRUE(ui.click("role_wave#3", draw));
  EXPECT_EQ(wave, 3);
  EXPECT_TRUE(changed);
}

// The menu finds the user's own entry by comparing user_id with own_user. With no such entry the
// first row is checked, as if online.
TEST(StatusMenu, CheckFollowsTheOwnEntry) {
  struct Case {
    const char* name;
    bool own_listed;
    messages::UserStatus status;
    int checked;
  };
  // In "absent" the Busy status belongs to user 6 alone, yet row 0 is expected. Taking the first
  // listed user's status would check row 2 and fail here.
  const Case cases[] = {{"absent", false, messages::UserStatus::Busy, 0},
                        {"online", true, messages::UserStatus::Online, 0},
                        {"away", true, messages::UserStatus::Away, 1},
                        {"busy", true, messages::UserStatus::Busy, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.own_user = 5;
    messages::UserInfo other;
    other.user_id = 6;
    other.status = c.status;  // somebody else's status never counts
    s.user_list.push_back(other);
    if (c.own_listed) {
      messages::UserInfo me;
      me.user_id = 5;
      me.status = c.status;
      s.user_list.push_back(me);
    }
    const auto v = ui::decide_status_menu(s);
    EXPECT_EQ(v.heading, "Мой статус");
    ASSERT_EQ(v.rows.size(), 3u);
    // The texts and glyphs stand in the order of the status numbers, since the row index is also
    // the value sent: row 2, "Занят", sends SetStatus{2}.
    const char* texts[] = {"В сети", "АФК", "Занят"};
    const std::string_view glyphs[] = {theme::icon::CIRCLE.utf8, theme::icon::MOON.utf8, theme::icon::PROHIBIT.utf8};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(v.rows[i].text, texts[i]);
      EXPECT_EQ(v.rows[i].glyph, glyphs[i]);
      EXPECT_EQ(v.rows[i].checked, i == c.checked);
      EXPECT_EQ(v.rows[i].on_click, net::NetCommand{net::cmd::SetStatus{static_cast<std::uint8_t>(i)}});
    }
  }
}

// Away is status 1, so "status#1" is the row already checked. The click must still yield a
// command, together with the flag that clears the automatic away state.
TEST(StatusMenu, ClickOnTheCurrentStatusResendsItAndClearsAutoAway) {
  testui::HeadlessUi ui;
  state::StateSnapshot s;
  s.own_user = 5;
  messages::UserInfo me;
  me.user_id = 5;
  me.status = messages::UserStatus::Away;
  s.user_list.push_back(me);
  const auto v = ui::decide_status_menu(s);
  ui::StatusMenuIntents got;
  bool open_seen = false;
  auto draw = [&] {
    ImGui::Begin("host");
    // A popup that has closed is opened again on the next frame, so the menu is there whenever the
    // click needs it. OpenPopup and BeginPopup must run in the same window, because ImGui derives
    // the popup's id from it.
    if (!ImGui::IsPopupOpen("own_status")) ImGui::OpenPopup("own_status");
    if (ImGui::BeginPopup("own_status")) {
      open_seen = true;
      auto i = ui::status_menu(ui.ctx(), v);
      // Frames without a click return no command and must not overwrite the intents caught
      // earlier.
      if (i.command) got = i;
      ImGui::EndPopup();
    }
    ImGui::End();
  };
  // ImGui measures a new popup on its first frame and places it on the next, so the row's
  // rectangle is read after two frames.
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(open_seen);
  const auto row = ui.ctx().items().find("status#1");
  ASSERT_TRUE(row.has_value());
  EXPECT_GE(row->x1 - row->x0, ui::kStatusMenuMinWidth - 1);
  ASSERT_TRUE(ui.click("status#1", draw));
  EXPECT_EQ(got.command, net::NetCommand{net::cmd::SetStatus{1}});
  EXPECT_TRUE(got.clear_auto_away);
}

// A role row carries the wave from its RoleDef, unlike the wave rows, which keep the role and
// change the wave. Names are compared exactly, so two roles that differ by case are never selected
// together.
TEST(RoleList, ByteEqualSelectionAndTheRolesOwnWave) {
  const std::vector<messages::RoleDef> roles{{"Медик", 4, ""}, {"медик", 6, ""}, {"Снайпер", 0, ""}};
  const auto rows = ui::decide_pick_role_list(roles, std::string("Медик"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].selected);
  EXPECT_FALSE(rows[1].selected);  // case-different name
  EXPECT_FALSE(rows[2].selected);
  EXPECT_EQ(rows[1].on_click, pick("медик", 6));
  EXPECT_EQ(rows[0].on_click, pick("Медик", 4));  // re-picked with its own wave
  for (const auto& r : ui::decide_pick_role_list(roles, std::nullopt)) EXPECT_FALSE(r.selected);
  // Holding a role adds no row for it: an empty role list gives an empty picker.
  EXPECT_TRUE(ui::decide_pick_role_list({}, std::string("Медик")).empty());
}

}  // namespace
