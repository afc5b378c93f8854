// The room menu: its entries for a temporary or permanent, voice or text
// room with the commands they carry; who gets it at all (the parent's
// owner, the room's owner account, an admin); on the headless GUI a right
// click opens it, an entry returns its action and closes it, and a second
// right click opens it again with the refreshed flags.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/channel_list/channel_list.h"
#include "ui/channel_list/channel_menu.h"

namespace {
namespace room_menu_test {

// Checks the room menu from its decision to its use with the mouse. The pure tests build a room,
// let the menu or the whole channel list be decided, and compare labels, actions and the right to
// open it. The drawing test runs the loop of deciding, drawing and applying intents, where the
// list state carries the open menu from one frame to the next and the snapshot plays the server's
// part.
std::vector<std::string> entry_labels(const ui::ChannelMenuView& v) {
  std::vector<std::string> out;
  // The divider is folded into the label, so one comparison of strings covers order, wording and
  // divider place: delete with a divider before it reads "| Удалить комнату".
  for (const auto& e : v.entries) out.push_back((e.divider_before ? "| " : "") + e.label);
  return out;
}

// Gives null when no entry has the label. The pointer leads into the view's own entries, so
// callers keep the view in a named variable for as long as they use it.
const ui::ChannelMenuEntry* entry(const ui::ChannelMenuView& v, const std::string& label) {
  for (const auto& e : v.entries)
    if (e.label == label) return &e;
  return nullptr;
}

// The ids are repeated by hand elsewhere: 41 in "room#41" and the expected commands, 4 as the
// parent channel and in the expanded set. Change them together.
messages::RoomInfo make_room(bool temp, bool voice) {
  messages::RoomInfo r;
  r.id = 41;
  r.parent = 4;
  r.name = "Разведка";
  r.temp = temp;
  r.voice = voice;
  return r;
}

TEST(RoomMenu, EntriesForLifetimeAndType) {
  using L = std::vector<std::string>;
  struct Case {
    bool temp, voice;
    L labels;
  };
  // The temporary flag picks the lifetime entries (two extensions and "keep" against a single
  // "make temporary"), and the voice flag picks only which type the room can be switched to.
  const Case cases[] = {
      {true, true,
       {"Переименовать комнату", "Продлить на сутки", "Продлить на трое суток", "Оставить навсегда",
        "Сделать текстовой", "| Удалить комнату"}},
      {true, false,
       {"Переименовать комнату", "Продлить на сутки", "Продлить на трое суток", "Оставить навсегда",
        "Сделать голосовой", "| Удалить комнату"}},
      {false, true, {"Переименовать комнату", "Сделать временной", "Сделать текстовой", "| Удалить комнату"}},
      {false, false, {"Переименовать комнату", "Сделать временной", "Сделать голосовой", "| Удалить комнату"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.temp ? "temporary" : "permanent") + (c.voice ? " voice" : " text"));
    const auto v = ui::decide_room_menu(make_room(c.temp, c.voice));
    EXPECT_EQ(v.heading, "Разведка");
    EXPECT_EQ(entry_labels(v), c.labels);
    EXPECT_TRUE(v.entries.back().danger);
  }
}

TEST(RoomMenu, EachEntrysAction) {
  using net::cmd::SetRoomLife;
  using net::cmd::SetRoomVoice;
  struct Case {
    bool temp, voice;
    const char* label;
    std::optional<net::NetCommand> command;
  };
  // The lifetime is in minutes: one day is 24 * 60 = 1440 and three days are 3 * 1440 = 4320. The
  // last flag says whether the room is temporary afterwards, so keeping it forever and making it
  // temporary both carry 0 and differ only there.
  const Case cases[] = {
      {true, true, "Продлить на сутки", SetRoomLife{41, 1440, true}},
      {true, true, "Продлить на трое суток", SetRoomLife{41, 4320, true}},
      {true, true, "Оставить навсегда", SetRoomLife{41, 0, false}},
      {false, true, "Сделать временной", SetRoomLife{41, 0, true}},
      {false, true, "Сделать текстовой", SetRoomVoice{41, false}},
      {false, false, "Сделать голосовой", SetRoomVoice{41, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto v = ui::decide_room_menu(make_room(c.temp, c.voice));
    const auto* e = entry(v, c.label);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action.command, c.command);
    // An entry that sends a command must not also ask for confirmation or start an edit.
    EXPECT_FALSE(e->action.confirm);
    EXPECT_FALSE(e->action.edit);
  }
  const auto v = ui::decide_room_menu(make_room(true, true));
  const auto* rename = entry(v, "Переименовать комнату");
  ASSERT_TRUE(rename);
  // Renaming hands over the id with the present name and sends no command at this point.
  EXPECT_EQ(rename->action.edit, (std::optional<std::pair<std::uint32_t, std::string>>(std::make_pair(41u, "Разведка"))));
  EXPECT_FALSE(rename->action.command);
  const auto* del = entry(v, "Удалить комнату");
  ASSERT_TRUE(del);
  EXPECT_FALSE(del->action.command) << "delete sends nothing by itself";
  EXPECT_EQ(del->action.confirm, (std::optional<ui::ConfirmKind>(ui::confirm::DeleteRoom{41, "Разведка"})));
}

TEST(RoomMenu, WhoGetsTheMenu) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> own_user, own_account;
    std::optional<std::uint64_t> parent_owner;
    std::uint64_t owner_acc;
    bool admin;
    bool menu;
  };
  // The two last rows swap the ids, with user 900 and account 5, so a check that compared owners
  // with the user id would wrongly grant the menu there.
  const Case cases[] = {
      {"a stranger", 5, 900, 111, 222, false, false},
      {"the parent channel's owner", 5, 900, 900, 0, false, true},
      {"the room's owner account", 5, 900, 111, 900, false, true},
      {"an admin", 5, 900, 111, 222, true, true},
      {"owner_acc 0 with no own account never grants", 5, std::nullopt, std::nullopt, 0, false, false},
      {"owner_acc 0 against an own account 0 never grants", 5, 0, std::nullopt, 0, false, false},
      {"a parent owner equal only to the own user id", 900, 5, 900, 0, false, false},
      {"a room owner equal only to the own user id", 900, 5, std::nullopt, 900, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.own_user = c.own_user;
    s.own_account = c.own_account;
    s.own_is_admin = c.admin;
    messages::ChannelInfo parent;
    parent.id = 4;
    parent.name = "Штаб";
    parent.owner = c.parent_owner;
    s.channel_list = {parent};
    auto r = make_room(true, true);
    r.owner_acc = c.owner_acc;
    s.room_list = {r};
    ui::ChannelListState st;
    st.expanded_channels = {4};
    // The menu is marked open in every case, also for those without the right to it, so the
    // decision itself has to withhold it.
    st.open_menu = "room#41";
    const auto v = ui::decide_channel_list(s, st, {});
    const ui::ChannelRowView* row = nullptr;
    for (const auto& x : v.rows)
      if (x.label == "room#41") row = &x;
    // The row must exist even for a stranger; only its menu depends on rights.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->menu, c.menu);
    EXPECT_EQ(v.menu.has_value(), c.menu) << "an open menu is only decided for a row that has one";
  }
}

TEST(RoomMenuDraw, RightClickEntryClosesAndReopensWithTheNewFlags) {
  testui::HeadlessUi hui{300, 700};
  state::StateSnapshot s;
  s.own_is_admin = true;
  messages::ChannelInfo parent;
  parent.id = 4;
  parent.name = "Штаб";
  s.channel_list = {parent};
  s.room_list = {make_room(true, true)};
  ui::ChannelListState st;
  st.expanded_channels = {4};
  std::vector<ui::ChannelListIntents> got;
  auto draw = [&] {
    // The view is decided anew from the snapshot on each frame, so a change to the snapshot
    // between frames shows in the next one.
    const auto v = ui::decide_channel_list(s, st, {});
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 700));
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    auto i = ui::draw_channel_list(hui.ctx(), v, st);
    ImGui::End();
    // Applied before the move below empties the intents. As this comes after drawing, a click
    // changes what is decided from the following frame on.
    ui::apply_channel_list_intents(st, i);
    got.push_back(std::move(i));
  };
  hui.frame(draw);
  hui.frame(draw);
  ASSERT_TRUE(hui.right_click("room#41", draw));
  hui.frame(draw);
  ASSERT_TRUE(hui.ctx().items().find("menu:Оставить навсегда"));
  EXPECT_FALSE(hui.ctx().items().find("menu:Сделать временной"));
  // Drops the intents of the opening frames, so that only those of the entry's click are counted.
  got.clear();
  ASSERT_TRUE(hui.click("menu:Оставить навсегда", draw));
  std::vector<net::NetCommand> sent;
  for (auto& i : got)
    if (i.menu_action && i.menu_action->command) sent.push_back(*i.menu_action->command);
  // Intents of all frames the click ran are gathered, so equality with a single command also shows
  // it was not sent twice.
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::SetRoomLife{41, 0, false}}));
  hui.frame(draw);
  EXPECT_FALSE(st.open_menu);
  EXPECT_FALSE(hui.ctx().items().find("menu:Оставить навсегда"));
  // The server's next room list: the room is permanent now.
  s.room_list[0].temp = false;
  ASSERT_TRUE(hui.right_click("room#41", draw));
  hui.frame(draw);
  EXPECT_TRUE(hui.ctx().items().find("menu:Сделать временной"));
  EXPECT_FALSE(hui.ctx().items().find("menu:Оставить навсегда"));
  EXPECT_FALSE(hui.ctx().items().find("menu:Продлить на сутки"));
}

}  // namespace room_menu_test
}  // namespace
