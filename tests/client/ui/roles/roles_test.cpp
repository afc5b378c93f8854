// Roles: the request once per resolved channel, the own role and wave bar
// picking roles and waves, and the roles editor's 12-draft limit, delete
// and save.

#include "ui/roles/roles.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/members_column/members_column_state.h"  // the roles record the column keeps

namespace {

// Checks role handling from snapshot to command: roles_request decides whether to ask for a
// channel's roles, the role bar turns picks into PickRole, and the editor turns its drafts into
// SetChannelRoles. Two fixtures, Bar and Editor, draw into a headless window and collect what the
// draw calls return, so commands are inspected and not sent. A server's answer is imitated by
// replacing the snapshot between clicks. Room 50 belongs to channel 5, which lets the tests show
// that a room uses its parent's roles.
state::StateSnapshot in_channel(std::optional<std::uint32_t> current) {
  state::StateSnapshot s;
  s.current_channel = current;
  s.room_list = {messages::RoomInfo{50, 5, "Курилка", 0, true, false, 0, 0}};
  return s;
}

TEST(RolesRequest, OncePerResolvedChannel) {
  ui::MembersColumnState st;
  // The steps share st.roles_requested, so their order matters. It recalls the last channel asked
  // for and not every one: after 6, channel 5 is requested again.
  struct Step {
    std::optional<std::uint32_t> current;
    std::optional<std::uint32_t> sent;
  } steps[] = {{50, 5},             // the room asks for its parent's roles
               {5, std::nullopt},   // the parent is the same channel
               {50, std::nullopt},
               {std::nullopt, std::nullopt},
               {6, 6},              // another channel
               {5, 5}};             // and back: asked again while the roles have not come
  for (const auto& step : steps) {
    SCOPED_TRACE(step.current.value_or(0));
    const auto c = ui::roles_request(in_channel(step.current), st.roles_requested);
    if (step.sent)
      EXPECT_EQ(c, (std::optional<net::NetCommand>{net::cmd::RequestChannelRoles{*step.sent}}));
    else
      EXPECT_FALSE(c);
  }
  // Channel 7 has not been requested before, so only the roles entry added below can explain why
  // no request follows.
  auto s = in_channel(7);
  s.channel_roles[7] = {};
  EXPECT_FALSE(ui::roles_request(s, st.roles_requested));  // roles known, even an empty list
}

// The user sits in room 50 while the roles are stored under channel 5, so the bar must resolve the
// parent to find them. Wave 0 is the common air.
state::StateSnapshot with_roles(std::optional<std::string> own_role, std::uint8_t own_wave) {
  auto s = in_channel(50);
  s.channel_roles[5] = {{"Снайпер", 7, ""}, {"Медик", 3, "лечит"}};
  s.own_user = 1;
  messages::UserInfo me;
  me.user_id = 1;
  me.nickname = "Я";
  me.role = std::move(own_role);
  me.freq = own_wave;
  s.user_list = {me};
  return s;
}

TEST(RoleBar, ShownOnlyWithRolesAndShowsTheOwnRoleAndWave) {
  auto s = in_channel(5);
  EXPECT_FALSE(ui::decide_my_role_bar(s, theme::Palette::TEXT).shown);
  // An empty list hides the bar just as unknown roles do, although roles_request tells the two
  // apart.
  s.channel_roles[5] = {};
  EXPECT_FALSE(ui::decide_my_role_bar(s, theme::Palette::TEXT).shown);
  const theme::Colour accent = theme::rgb(9, 8, 7);
  auto v = ui::decide_my_role_bar(with_roles("Медик", 3), accent);
  EXPECT_TRUE(v.shown);
  EXPECT_EQ(v.own_role, "Медик");
  EXPECT_EQ(v.wave_text, "F3");
  EXPECT_EQ(v.wave_colour, accent);
  v = ui::decide_my_role_bar(with_roles(std::nullopt, 0), accent);
  EXPECT_EQ(v.wave_text, "эфир");
  EXPECT_EQ(v.wave_colour, theme::Palette::MUTED);
}

// The view is decided anew from s on each draw, so a test changes the state by assigning s between
// clicks. The draw function captures this, so the fixture must outlive it.
struct Bar {
  testui::HeadlessUi ui{400, 800};
  state::StateSnapshot s;
  std::vector<net::NetCommand> sent;
  std::function<void()> fn() {
    return [this] {
      const auto v = ui::decide_my_role_bar(s, theme::Palette::TEXT);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 800));
      ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
      if (auto c = ui::draw_my_role_bar(ui.ctx(), v)) sent.push_back(*c);
      ImGui::End();
    };
  }
  // The frames before the clicks matter: the first lays out the combo, the second draws the opened
  // list so that its item can be found. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void pick(const std::string& combo, const std::string& item) {
    ui.frame(fn());
    ASSERT_TRUE(ui.click(combo, fn()));
    ui.frame(fn());
    ASSERT_TRUE(ui.click(item, fn()));
  }
};

TEST(RoleBar, PickingARoleThenAWave) {
  Bar b;
  b.s = with_roles(std::nullopt, 0);
  // Item 1 is the second role, and picking it also takes that role's own wave, 3.
  b.pick("my_role", "my_role#1");
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::PickRole{"Медик", 3}}));
  b.sent.clear();
  b.s = with_roles("Медик", 3);  // what the server sent back
  // The command always holds role and wave together, so changing only the wave sends the current
  // role again.
  b.pick("my_freq", "my_freq#7");
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::PickRole{"Медик", 7}}));
}

TEST(RoleBar, NoRoleAndTheCommonAir) {
  Bar b;
  b.s = with_roles(std::nullopt, 4);
  b.pick("my_freq", "my_freq#0");
  // Having no role is sent as an empty name, here with wave 0 in place of 4.
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::PickRole{"", 0}}));
}

// Drawing edits drafts in place and adds one intents record per frame, empty ones included. Tests
// therefore clear out before the click they want to examine.
struct Editor {
  testui::HeadlessUi ui{500, 700};
  std::vector<messages::RoleDef> drafts;
  std::vector<ui::RolesEditorIntents> out;
  std::function<void()> fn() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(460, 700));
      ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoDecoration);
      out.push_back(ui::draw_roles_editor(ui.ctx(), drafts, 5));
      ImGui::End();
    };
  }
};

TEST(RolesEditor, ThirteenAddsLeaveTwelve) {
  Editor e;
  e.ui.frame(e.fn());
  // Each add moves the button down: a frame to settle before the next click.
  for (int i = 0; i < 13; ++i) {
    // The thirteenth click must still succeed, so the button has to remain in the window once the
    // list is full; that click just adds nothing.
    ASSERT_TRUE(e.ui.click("role_add", e.fn())) << i;
    e.ui.frame(e.fn());
  }
  ASSERT_EQ(e.drafts.size(), ui::kMaxRoleDrafts);
  for (const auto& d : e.drafts) EXPECT_EQ(d, (messages::RoleDef{"Новая роль", 0, ""}));
}

TEST(RolesEditor, DeleteAfterTheListAndSaveSendsAllDraftsAndCloses) {
  Editor e;
  e.drafts = {{"Снайпер", 7, ""}, {"", 0, ""}, {"Медик", 3, "лечит"}};
  e.ui.frame(e.fn());
  // Rows are addressed by index. After row 0 is gone the unnamed draft moves up to take its place,
  // which the check on the first name confirms.
  ASSERT_TRUE(e.ui.click("role_delete#0", e.fn()));
  ASSERT_EQ(e.drafts.size(), 2u);
  e.ui.frame(e.fn());
  EXPECT_EQ(e.drafts[0].name, "");
  e.out.clear();
  ASSERT_TRUE(e.ui.click("roles_save", e.fn()));
  std::vector<net::NetCommand> sent;
  bool closed = false;
  // One click may span several frames, so commands and the close flag are gathered from all of
  // them.
  for (const auto& o : e.out) {
    sent.insert(sent.end(), o.commands.begin(), o.commands.end());
    closed = closed || o.close;
  }
  // Sent as they are, the empty name included.
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::SetChannelRoles{{{"", 0, ""}, {"Медик", 3, "лечит"}}, 5}}));
  EXPECT_TRUE(closed);
}

TEST(RolesEditor, SavingNoneSendsAnEmptyList) {
  Editor e;
  e.ui.frame(e.fn());
  ASSERT_TRUE(e.ui.click("roles_save", e.fn()));
  ASSERT_FALSE(e.out.empty());
  // No drafts still produce a command; otherwise deleting the last role could not be saved.
  EXPECT_EQ(e.out.back().commands, (std::vector<net::NetCommand>{net::cmd::SetChannelRoles{{}, 5}}));
  EXPECT_TRUE(e.out.back().close);
}

}  // namespace
