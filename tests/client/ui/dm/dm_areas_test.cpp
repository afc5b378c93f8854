// The direct-message centre: the conversation's name and presence from the
// peer list, the channel and the remembered name; State's open account
// while it is drawn and after its back button; the full-size photo under
// the Escape rule; the list's empty text and whole-row clicks.

#include "ui/dm/dm_areas.h"
#include "ui/confirm/confirm.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "state/shared/state_cell.h"

namespace {

messages::UserInfo dm_user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

TEST(DmCentre, NameAndPresenceTable) {
  struct Case {
    const char* name;
    std::vector<messages::DmPeer> peers;
    bool member;  // account 20 is present as dm_user 2 "Вера"
    std::optional<std::pair<std::uint64_t, std::string>> remembered;
    std::uint8_t theme;
    std::string expected_name;
    bool expected_online;
  } cases[] = {
      // Present in the channel: online, though the entry (made by one's own
      // first message) says offline.
      {"the peer's nick, present", {{20, "Верочка", false, 0, "", 0, 0}}, true, std::nullopt, 0, "Верочка", true},
      {"an empty nick: the member's name", {{20, "", false, 0, "", 0, 0}}, true, std::nullopt, 0, "Вера", true},
      {"the peer's nick, away: its flag", {{20, "Верочка", false, 0, "", 0, 0}}, false, std::nullopt, 0, "Верочка", false},
      {"an online peer not in the channel", {{20, "Верочка", true, 0, "", 0, 0}}, false, std::nullopt, 0, "Верочка", true},
      {"an empty nick, away: the remembered name", {{20, "", false, 0, "", 0, 0}}, false,
       std::pair<std::uint64_t, std::string>{20, "Из меню"}, 0, "Из меню", false},
      {"not a peer but present: the member, online", {}, true, std::nullopt, 0, "Вера", true},
      {"neither: the remembered name", {}, false, std::pair<std::uint64_t, std::string>{20, "Из меню"}, 0, "Из меню", false},
      {"a name remembered for another account is not used", {}, false, std::pair<std::uint64_t, std::string>{21, "Чужой"}, 0,
       "участник", false},
      {"no name at all, default theme", {}, false, std::nullopt, 0, "участник", false},
      {"no name at all, gaming theme", {}, false, std::nullopt, 2, "боец", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.dm_peers = c.peers;
    s.current_theme = c.theme;
    if (c.member) {
      s.user_list = {dm_user(2, "Вера")};
      s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{2, 20}});
    }
    ui::DmState st;
    st.open_dm = 20;
    st.dm_peer_name = c.remembered;
    const auto v = ui::decide_dm_centre(s, st, false, false, 0);
    EXPECT_TRUE(v.conversation);
    EXPECT_EQ(v.name, c.expected_name);
    EXPECT_EQ(v.online, c.expected_online);
  }
}

// After one's own first message the core's entry has no nick and reads
// offline: the list row takes the name, initial and presence from the
// channel and the remembered name, like the conversation's header.
TEST(DmCentre, ListRowOfAnOwnFirstMessageTakesTheRosterNameAndPresence) {
  struct Case {
    const char* name;
    bool member;
    std::optional<std::pair<std::uint64_t, std::string>> remembered;
    std::string nick, initial, open_nick;
    bool online;
  } cases[] = {
      {"present in the channel", true, std::nullopt, "Вера", "В", "Вера", true},
      {"gone, opened from the menu", false, std::pair<std::uint64_t, std::string>{20, "вероника"}, "вероника", "В",
       "вероника", false},
      {"nothing known: the theme's word, and a click remembers none", false, std::nullopt, "участник", "У", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.dm_peers = {{20, "", false, 0, "привет", 1000, 0}};
    if (c.member) {
      s.user_list = {dm_user(2, "Вера")};
      s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{2, 20}});
    }
    ui::DmState st;
    st.dm_list_open = true;
    st.dm_peer_name = c.remembered;
    const auto v = ui::decide_dm_centre(s, st, false, false, 0);
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].nick, c.nick);
    EXPECT_EQ(v.rows[0].body.nick, c.nick);
    EXPECT_EQ(v.rows[0].initial, c.initial);
    EXPECT_EQ(v.rows[0].open_nick, c.open_nick);
    EXPECT_EQ(v.rows[0].online, c.online);
    EXPECT_EQ(v.rows[0].body.preview, "привет");
  }
}

TEST(DmCentre, EmptyListTextFollowsTheTheme) {
  state::StateSnapshot s;
  ui::DmState st;
  st.dm_list_open = true;
  s.current_theme = 1;
  auto v = ui::decide_dm_centre(s, st, false, false, 0);
  ASSERT_TRUE(v.empty_text);
  EXPECT_EQ(*v.empty_text,
            "Переписок пока нет. Нажми на близкого в составе канала — и напиши: сообщение дойдёт, даже если он офлайн.");
  s.dm_peers = {{20, "Вера", true, 0, "привет", 0, 1}};
  v = ui::decide_dm_centre(s, st, false, false, 0);
  EXPECT_FALSE(v.empty_text);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0].label, "dm_peer#20");
}

TEST(DmCentre, EscapeClosesThePhotoOnlyWithoutAPendingConfirmation) {
  state::StateSnapshot s;
  ui::DmState st;
  st.open_dm = 20;
  st.dm_photo = ui::DmPhotoView{nullptr, 10, 10};
  struct Case {
    const char* name;
    bool escape, pending;
    bool close, shown;
  } cases[] = {{"no Escape", false, false, false, true},
               {"Escape", true, false, true, false},
               {"Escape with a confirmation pending keeps the photo", true, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The main window's pending confirmation, as it hands it to the centre.
    std::optional<ui::ConfirmKind> pending_confirm;
    if (c.pending) pending_confirm = ui::confirm::ChangePin{5};
    const auto v = ui::decide_dm_centre(s, st, c.escape, pending_confirm.has_value(), 0);
    EXPECT_EQ(v.photo_close, c.close);
    EXPECT_EQ(v.photo_shown, c.shown);
  }
}

struct Centre {
  testui::HeadlessUi ui{700, 600};
  state::StateHandle shared = state::make_shared_state();
  ui::DmState st;
  bool escape = false;
  std::optional<ui::ConfirmKind> pending_confirm;  // the main window's, handed to the centre
  std::vector<net::NetCommand> sent;
  std::function<void()> fn() {
    return [this] {
      const state::StateSnapshot snap = shared->read([](const state::State& s) { return s.snapshot(); });
      const auto v = ui::decide_dm_centre(snap, st, escape, pending_confirm.has_value(), 0);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 600));
      ImGui::Begin("centre", nullptr, ImGuiWindowFlags_NoDecoration);
      auto out = ui::draw_dm_centre(ui.ctx(), v, st);
      ImGui::End();
      if (out.viewed) mark(*out.viewed);
      for (auto& c : out.commands) sent.push_back(std::move(c));
    };
  }
  // As App writes the viewed-conversation mark: quietly, the core reads it.
  void mark(const ui::DmViewedMark& m) {
    shared->change_quietly([&](state::State& s) { s.dm_open = m.account; });
  }
  std::uint64_t revision() { return shared->read([](const state::State& s) { return s.revision(); }); }
  std::optional<std::uint64_t> dm_open() { return shared->read([](const state::State& s) { return s.dm_open; }); }
};

TEST(DmCentre, StateKnowsTheOpenConversationUntilItsBackButton) {
  Centre c;
  c.st.open_dm = 20;
  const auto before = c.revision();
  c.ui.frame(c.fn());
  EXPECT_EQ(c.dm_open(), 20u);
  EXPECT_EQ(c.revision(), before);  // the core reads it; nothing to redraw
  ASSERT_TRUE(c.ui.click("dm_back", c.fn()));
  EXPECT_FALSE(c.st.open_dm);
  EXPECT_FALSE(c.dm_open());
  c.ui.frame(c.fn());
  EXPECT_FALSE(c.dm_open());
}

TEST(DmCentre, EscapeInTheFrameDropsThePhotoAndThePendingConfirmationKeepsIt) {
  Centre c;
  c.st.open_dm = 20;
  c.st.dm_photo = ui::DmPhotoView{nullptr, 10, 10};
  c.ui.frame(c.fn());
  EXPECT_TRUE(c.ui.ctx().items().find("dm_photo_full"));
  c.pending_confirm = ui::confirm::ChangePin{5};
  c.escape = true;
  c.ui.frame(c.fn());
  EXPECT_TRUE(c.st.dm_photo);
  c.pending_confirm.reset();
  c.ui.frame(c.fn());
  EXPECT_FALSE(c.st.dm_photo);
  c.escape = false;
  c.ui.frame(c.fn());
  EXPECT_FALSE(c.ui.ctx().items().find("dm_photo_full"));
}

// The clicked photo over the whole window: a large one fitted and centred,
// a small one never enlarged; the hint; a click anywhere closes it.
TEST(DmCentre, PhotoLightboxFitsTheWindowAndAClickCloses) {
  struct Case {
    const char* name;
    float w, h;          // the photo's texture size
    float want_w, want_h;
  };
  const std::vector<Case> cases = {
      {"wide, over the window", 1600, 800, 700, 350},
      {"tall, over the window", 800, 1600, 300, 600},
      {"small", 120, 90, 120, 90},
  };
  testui::HeadlessUi textures{10, 10, true};
  const std::vector<std::uint8_t> px(4 * 4 * 4, 255);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Centre r;
    r.st.open_dm = 20;
    r.st.dm_photo = ui::DmPhotoView{textures.ctx().shared().textures->upload("dm_test", px, 4, 4), c.w, c.h};
    r.ui.frame(r.fn());
    const auto pic = r.ui.ctx().items().find("dm_photo_picture");
    ASSERT_TRUE(pic);
    EXPECT_NEAR(pic->x1 - pic->x0, c.want_w, 0.5f);
    EXPECT_NEAR(pic->y1 - pic->y0, c.want_h, 0.5f);
    EXPECT_NEAR((pic->x0 + pic->x1) / 2, 350, 0.5f);
    EXPECT_NEAR((pic->y0 + pic->y1) / 2, 300, 0.5f);
    const auto region = *r.ui.ctx().items().find("dm_photo_full");
    EXPECT_EQ(region.x1 - region.x0, 700);
    EXPECT_EQ(region.y1 - region.y0, 600);
    const auto hint = r.ui.ctx().items().find("dm_photo_hint");
    ASSERT_TRUE(hint);
    EXPECT_NEAR(hint->y1, 600 - 12, 1.0f);
    // A click on the picture (or anywhere on the region) closes; nothing is sent.
    ASSERT_TRUE(r.ui.click("dm_photo_picture", r.fn()));
    EXPECT_FALSE(r.st.dm_photo);
    r.ui.frame(r.fn());
    EXPECT_FALSE(r.ui.ctx().items().find("dm_photo_full"));
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.st.open_dm, std::optional<std::uint64_t>(20)) << "the conversation stays open";
  }
  EXPECT_EQ(ui::lightbox_fit(0, 10, 700, 600), (std::pair<float, float>{0, 0}));
}

TEST(DmCentre, AListRowOpensItsConversationFromAnywhereOnTheRow) {
  Centre c;
  c.shared->change_quietly([](state::State& s) { s.dm_peers = {{20, "Вера", true, 0, "привет", 0, 3}, {30, "Глеб", false, 0, "", 0, 0}}; });
  c.st.dm_list_open = true;
  c.ui.frame(c.fn());
  const auto row = *c.ui.ctx().items().find("dm_peer#30");
  EXPECT_GT(row.x1 - row.x0, 600.0f);  // the full width, not the name alone
  ASSERT_TRUE(c.ui.click("dm_peer#30", c.fn()));
  EXPECT_EQ(c.sent, (std::vector<net::NetCommand>{net::cmd::RequestDmHistory{30}, net::cmd::MarkDmRead{30}}));
  EXPECT_EQ(c.st.open_dm, 30u);
  EXPECT_FALSE(c.st.dm_list_open);
}

TEST(DmCentre, BackButtonsAreIndependentAndReopeningSendsNothing) {
  Centre c;
  c.st.open_dm = 20;
  c.st.dm_list_open = true;
  c.ui.frame(c.fn());
  ASSERT_TRUE(c.ui.click("dm_back", c.fn()));
  EXPECT_FALSE(c.st.open_dm);
  EXPECT_TRUE(c.st.dm_list_open);  // the conversation's back leaves the list mode alone
  c.ui.frame(c.fn());
  ASSERT_TRUE(c.ui.click("dm_list_back", c.fn()));
  EXPECT_FALSE(c.st.dm_list_open);
  // The list's back with a conversation open leaves the conversation.
  c.st.open_dm = 30;
  c.st.dm_list_open = true;
  bool list_open = true;
  c.ui.frame([&] {
    ImGui::Begin("hdr");
    ui::draw_dm_header(c.ui.ctx(), list_open);
    ImGui::End();
  });
  ASSERT_TRUE(c.ui.click("dm_list_back", [&] {
    ImGui::Begin("hdr");
    ui::draw_dm_header(c.ui.ctx(), list_open);
    ImGui::End();
  }));
  EXPECT_FALSE(list_open);
  EXPECT_EQ(c.st.open_dm, 30u);
  // Opening the conversation that is open (list mode off) sends nothing.
  c.st.dm_list_open = false;
  std::vector<net::NetCommand> out;
  ui::open_dm(c.st, 30, "Глеб", out);
  EXPECT_TRUE(out.empty());
  ui::open_dm(c.st, 20, "Вера", out);
  EXPECT_EQ(out, (std::vector<net::NetCommand>{net::cmd::RequestDmHistory{20}, net::cmd::MarkDmRead{20}}));
}

TEST(DmCentre, TheViewedMarkIsWrittenOnAChangeAndClearedOnLeaving) {
  Centre c;
  c.st.open_dm = 20;
  c.ui.frame(c.fn());
  EXPECT_EQ(c.dm_open(), 20u);
  // Something else clears it: an unchanged conversation does not write again.
  c.shared->change_quietly([](state::State& s) { s.dm_open.reset(); });
  c.ui.frame(c.fn());
  EXPECT_FALSE(c.dm_open());
  c.st.open_dm = 30;
  c.ui.frame(c.fn());
  EXPECT_EQ(c.dm_open(), 30u);
  // Leaving for the channel chat (the main window's chat centre) clears it.
  c.st.open_dm.reset();
  if (const auto m = ui::leave_dm_view(c.st)) c.mark(*m);
  EXPECT_FALSE(c.dm_open());
  EXPECT_FALSE(c.st.dm_open_mark);
}

}  // namespace
