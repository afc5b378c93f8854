// The members column: row order, names and hovers, the offline section's
// filtering, what a click on a member opens (and the account-less notice,
// also for a nickname two accounts share), the right-click menus and the
// invite footer, on the headless GUI with a real shared State.

#include "ui/members_column/members_column.h"
#include "ui/chat/chat_words.h"
#include "ui/common/theme_words.h"
#include "ui/dm/dm_areas.h"
#include "ui/main_window/main_window_state.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "deeplink/invite_link.h"
#include "headless_ui.h"
#include "imgui.h"
#include "state/shared/state_cell.h"
#include "theme/theme.h"

namespace {

messages::UserInfo user(std::uint64_t id, std::string nick, std::uint32_t channel = 1) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.channel_id = channel;
  return u;
}

std::vector<std::uint64_t> row_ids(const std::vector<ui::MemberRowView>& rows) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rows) out.push_back(r.user_id);
  return out;
}

TEST(MemberRows, OwnRowFirstOtherwiseSnapshotOrder) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> own;
    std::vector<std::uint64_t> expected;
  } cases[] = {{"own id known", 3, {3, 1, 2, 4}}, {"no own id", std::nullopt, {1, 2, 3, 4}},
               {"own id not present", 9, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.user_list = {user(1, "A"), user(2, "B"), user(3, "Я"), user(4, "C")};
    s.own_user = c.own;
    const auto rows = ui::decide_member_rows(s, {});
    EXPECT_EQ(row_ids(rows), c.expected);
    for (const auto& r : rows) EXPECT_EQ(r.own, c.own && r.user_id == *c.own) << r.user_id;
  }
}

TEST(MemberRows, NamesAreShortenedByCharactersAndTheEmptyNicknameShowsAQuestionMark) {
  state::StateSnapshot s;
  const std::string long_nick = "Абвгдеёжзийклмнопрстуфхцч";  // 25 Cyrillic letters, 50 bytes
  s.user_list = {user(1, long_nick), user(2, long_nick), user(3, "")};
  s.own_user = 1;
  const auto rows = ui::decide_member_rows(s, {});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state.badges.name, "Абвгдеёжзийклмн… (ты)");
  EXPECT_EQ(rows[1].state.badges.name, "Абвгдеёжзийклмнопрс…");
  EXPECT_EQ(rows[1].initial, "А");
  EXPECT_EQ(rows[2].initial, "?");
  EXPECT_EQ(rows[0].hover, "ПКМ — сменить статус");
  EXPECT_EQ(rows[1].hover, "Клик — личное сообщение, ПКМ — меню");
}

TEST(MemberRows, NameColourAndUnreadHover) {
  state::StateSnapshot s;
  s.user_list = {user(1, "Я"), user(2, "Вера"), user(3, "Глеб")};
  s.user_list[2].speaking = true;
  s.own_user = 1;
  s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{2, 20}, {3, 30}});
  messages::DmPeer unread{20, "Вера", true, 0, "привет", 0, 2}, read{30, "Глеб", true, 0, "", 0, 0};
  s.dm_peers = {unread, read};
  ui::MembersColumnInputs in;
  in.accent = theme::rgb(1, 2, 3);
  const auto rows = ui::decide_member_rows(s, in);
  EXPECT_EQ(rows[0].state.badges.name_colour, in.accent);
  EXPECT_EQ(rows[1].state.badges.name_colour, theme::Palette::MUTED);
  EXPECT_EQ(rows[2].state.badges.name_colour, theme::Palette::ONLINE);
  EXPECT_EQ(rows[1].hover, "Новое личное сообщение — клик откроет переписку");
  EXPECT_EQ(rows[2].hover, "Клик — личное сообщение, ПКМ — меню");
}

// One colour per member: the members column's circle is the colour the
// chat gives the same member's avatar (by account, the own one too, else by
// the name of a guest) and the direct-message list gives the partner.
TEST(MemberRows, TheCircleIsTheMembersChatAndDirectMessageColour) {
  state::StateSnapshot s;
  s.user_list = {user(1, "Я"), user(2, "Анна"), user(3, "Борис"), user(4, "Гость")};
  s.own_user = 1;
  s.own_account = 9003;  // the own account has no roster entry
  s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{2, 705}, {3, 702}});
  s.dm_peers = {{705, "Анна", true, 0, "", 0, 0}, {702, "", false, 0, "", 0, 0}};
  struct Case {
    std::uint64_t user;
    std::optional<std::uint64_t> account;  // as the chat line names its author
  } cases[] = {{1, 9003}, {2, 705}, {3, 702}, {2, std::nullopt}, {4, std::nullopt}};
  ui::MembersColumnInputs in;
  in.accent = theme::accent_colour(0);
  const auto rows = ui::decide_member_rows(s, in);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.user_id == c.user; });
    ASSERT_NE(row, rows.end());
    const auto author = ui::find_author(s, row->nickname, c.account);
    EXPECT_EQ(row->circle, theme::accent_colour(author.colour_index & 7));
  }
  // Different accounts here give different colours, so a lookup that paints
  // everyone alike cannot pass.
  std::set<std::uint32_t> seen;
  for (const auto& r : rows) seen.insert(theme::im(r.circle));
  EXPECT_EQ(seen.size(), rows.size());
  ui::DmState dm;
  dm.dm_list_open = true;
  const auto list = ui::decide_dm_centre(s, dm, false, false, 0);
  ASSERT_EQ(list.rows.size(), 2u);
  for (const auto& r : list.rows) {
    SCOPED_TRACE(r.acc);
    const std::uint64_t user_id = r.acc == 705 ? 2 : 3;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& m) { return m.user_id == user_id; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(r.circle, row->circle);
  }
  // An offline entry of the same account: the same colour again.
  messages::MemberInfo anna;
  anna.acc = 705;
  anna.nick = "Анна";
  EXPECT_EQ(ui::decide_offline_row(anna, 0, 0).circle, rows[1].circle);
}

TEST(OfflineSection, FiltersByOnlineFlagAndPresentNamesAndUsesTheRoomsParent) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> current;
    std::vector<messages::UserInfo> users;
    std::vector<std::uint32_t> expected;  // indices into channel 1's list
  } cases[] = {
      {"nobody present: the offline entries", 1, {}, {1, 2}},
      {"a present nickname hides its offline entry", 1, {user(7, "Оля", 1)}, {2}},
      {"in a room: the parent's list, the room's names", 10, {user(7, "Оля", 10), user(8, "Пётр", 1)}, {2}},
      {"no current channel: none", std::nullopt, {}, {}},
      {"a channel without a list: none", 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.current_channel = c.current;
    s.room_list = {messages::RoomInfo{10, 1, "Комната", 0, true, false, 0, 0}};
    s.user_list = c.users;
    // Зоя is online in the list although nobody of that name is present: never offline.
    s.members = state::SharedBox<state::MemberMap>(state::MemberMap{
        {1, {{100, "Зоя", true, 0}, {101, "Оля", false, 5}, {102, "Пётр", false, 6}}}});
    EXPECT_EQ(ui::offline_member_indices(s), c.expected);
  }
}

// The column drawn into a window on the headless GUI, its snapshot taken
// from a real shared State each frame, its commands collected.
struct Column {
  testui::HeadlessUi ui{360, 900};
  std::uint64_t wall_ms = 1'000'000;
  state::StateHandle shared = state::make_shared_state([this] { return wall_ms; });
  ui::MembersColumnState st;
  ui::DmState dm;                // where App opens the conversation a click asks for
  ui::MainWindowState window;    // where App shows the notice a click asks for
  ui::MembersColumnInputs in;
  std::vector<net::NetCommand> sent;
  std::vector<ui::AvatarWanted> wanted;  // the pictures the drawn rows asked for, in order

  Column() {
    shared->change_quietly([](state::State& s) {
      s.own_user = 1;
      s.own_account = 10;
      s.current_channel = 5;
      s.channel_list = {messages::ChannelInfo{5, "Штаб", 3, false, std::nullopt, false, 0}};
      s.room_list = {messages::RoomInfo{50, 5, "Курилка", 0, true, false, 0, 0}};
      s.channel_roles[5] = {};
      s.user_list = {user(1, "Я", 5), user(2, "Вера", 5), user(3, "Гость", 5), user(4, "Двойник", 5),
                     user(6, "Эхо", 5)};
      s.roster_accounts_mut() = {{1, 10}, {2, 20}};
      // Гость has no account anywhere; Двойник's nickname is online under
      // two accounts; Эхо's is online in two channels under one account.
      s.channel_members_mut() = {
          {5, {{10, "Я", true, 0}, {40, "Двойник", true, 0}, {60, "Эхо", true, 0}, {70, "Ушедший", false, 0}}},
          {8, {{41, "Двойник", true, 0}, {60, "Эхо", true, 0}}}};
    });
  }
  std::function<void()> fn() {
    return [this] {
      in.now = ui.now();
      in.now_ms = wall_ms;
      in.invite_copied_at = ui.ctx().memory().get<double>("invite_copied_at");
      const state::StateSnapshot snap = shared->read([](const state::State& s) { return s.snapshot(); });
      const ui::MembersColumnView v = ui::decide_members_column(snap, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(360, 900));
      ImGui::Begin("column", nullptr, ImGuiWindowFlags_NoDecoration);
      auto out = ui::draw_online_panel(ui.ctx(), v, st);
      ImGui::End();
      for (auto& c : out.commands) sent.push_back(std::move(c));
      wanted.insert(wanted.end(), out.wanted_avatars.begin(), out.wanted_avatars.end());
      // As App applies the column's intents.
      if (out.open_dm) ui::open_dm(dm, out.open_dm->account, out.open_dm->nickname, sent);
      if (out.notice) {
        window.notice = out.notice->text;
        window.notice_until = out.notice->until;
      }
    };
  }
  void settle() {
    ui.frame(fn());
    ui.frame(fn());
  }
};

const std::vector<net::NetCommand> kOpenVera{net::cmd::RequestDmHistory{20}, net::cmd::MarkDmRead{20}};

TEST(MemberClick, MappedAccountOpensOnceAndReopensFromTheList) {
  Column c;
  c.settle();
  ASSERT_TRUE(c.ui.click("member#2", c.fn()));
  EXPECT_EQ(c.sent, kOpenVera);
  EXPECT_EQ(c.dm.open_dm, 20u);
  EXPECT_EQ(c.dm.dm_peer_name, (std::pair<std::uint64_t, std::string>{20, "Вера"}));
  c.sent.clear();
  ASSERT_TRUE(c.ui.click("member#2", c.fn()));
  EXPECT_TRUE(c.sent.empty());  // already the open conversation
  c.dm.dm_list_open = true;
  c.dm.dm_draft = "черновик";
  ASSERT_TRUE(c.ui.click("member#2", c.fn()));
  EXPECT_EQ(c.sent, kOpenVera);
  EXPECT_FALSE(c.dm.dm_list_open);
  EXPECT_TRUE(c.dm.dm_draft.empty());
}

TEST(MemberClick, TheNotOwnAccountsAndTheAccountless) {
  struct Case {
    const char* name;
    const char* label;
    std::vector<net::NetCommand> sent;
    std::optional<std::string> notice;
  } cases[] = {
      {"own row: nothing, no notice", "member#1", {}, std::nullopt},
      {"no account anywhere: the notice", "member#3", {},
       "«Гость» вошёл без аккаунта — личные сообщения ходят только между аккаунтами. Позовите его в канал: там вас "
       "услышат все."},
      {"a nickname under two accounts: the notice, nothing sent", "member#4", {},
       "«Двойник» вошёл без аккаунта — личные сообщения ходят только между аккаунтами. Позовите его в канал: там "
       "вас услышат все."},
      {"a nickname in two channels under one account: that account", "member#6",
       {net::cmd::RequestDmHistory{60}, net::cmd::MarkDmRead{60}}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Column c;
    c.settle();
    const double at = c.ui.now();
    ASSERT_TRUE(c.ui.click(k.label, c.fn()));
    EXPECT_EQ(c.sent, k.sent);
    EXPECT_EQ(c.window.notice, k.notice);
    if (k.notice) {
      EXPECT_GE(c.window.notice_until, at + 25.0);
      EXPECT_LE(c.window.notice_until, c.ui.now() + 25.0);
      EXPECT_FALSE(c.dm.open_dm);
    }
  }
}

TEST(MemberClick, OwnAccountFoundThroughTheListOpensNothing) {
  Column c;
  // The own account reached through the nickname fallback, not the own row.
  c.shared->change_quietly([](state::State& s) { s.user_list.push_back(user(9, "Я", 5)); });
  c.settle();
  ASSERT_TRUE(c.ui.click("member#9", c.fn()));
  EXPECT_TRUE(c.sent.empty());
  EXPECT_FALSE(c.window.notice);
  EXPECT_FALSE(c.dm.open_dm);
}

TEST(MemberClick, OfflineRowOpensItsAccount) {
  Column c;
  c.settle();
  ASSERT_TRUE(c.ui.ctx().items().find("count:НЕ В СЕТИ"));
  ASSERT_TRUE(c.ui.click("offline#0", c.fn()));
  EXPECT_EQ(c.sent, (std::vector<net::NetCommand>{net::cmd::RequestDmHistory{70}, net::cmd::MarkDmRead{70}}));
  EXPECT_EQ(c.dm.dm_peer_name, (std::pair<std::uint64_t, std::string>{70, "Ушедший"}));
}

TEST(MembersColumn, TheKeptOfflineEntriesFollowPresentNamesAndANewList) {
  Column c;
  c.settle();
  ASSERT_TRUE(c.ui.ctx().items().find("offline#0"));
  // Someone of that name arrives: the entry goes.
  c.shared->change_quietly([](state::State& s) { s.user_list.push_back(user(7, "Ушедший", 5)); });
  c.ui.frame(c.fn());
  EXPECT_FALSE(c.ui.ctx().items().find("offline#0"));
  // He leaves, and the list itself changes: two offline entries now.
  c.shared->change_quietly([](state::State& s) {
    s.user_list.pop_back();
    s.channel_members_mut()[5].push_back({80, "Новенький", false, 0});
  });
  c.ui.frame(c.fn());
  EXPECT_TRUE(c.ui.ctx().items().find("offline#1"));
  ASSERT_TRUE(c.ui.click("offline#1", c.fn()));
  EXPECT_EQ(c.sent, (std::vector<net::NetCommand>{net::cmd::RequestDmHistory{80}, net::cmd::MarkDmRead{80}}));
}

// The member rows a frame drew, top to bottom.
std::vector<std::string> drawn_members(uictx::Context& ctx) {
  std::vector<std::pair<float, std::string>> at;
  for (const auto& i : ctx.items().all())
    if (i.label.rfind("member#", 0) == 0 || i.label.rfind("offline#", 0) == 0) at.emplace_back(i.rect.y0, i.label);
  std::sort(at.begin(), at.end());
  std::vector<std::string> out;
  for (auto& [y, label] : at) out.push_back(std::move(label));
  return out;
}

// As App draws it: every change moves the snapshot's revision, so what the
// column derives from the whole lists is kept between frames; a join, a
// leave and a new member list each show in the next frame.
TEST(MembersColumn, KeptRowsFollowAJoinALeaveAndANewMemberList) {
  Column c;
  c.shared->change_without_repaint([](state::State&) {});
  c.settle();
  EXPECT_EQ(drawn_members(c.ui.ctx()),
            (std::vector<std::string>{"member#1", "member#2", "member#3", "member#4", "member#6", "offline#0"}));
  ASSERT_TRUE(c.st.rows_memo);
  const auto builds = c.st.rows_memo->builds, account_builds = c.st.rows_memo->account_builds;
  c.settle();
  EXPECT_EQ(c.st.rows_memo->builds, builds) << "nothing moved: nothing made again";
  EXPECT_EQ(c.st.rows_memo->account_builds, account_builds);

  // A newcomer nobody lists: the row, and the notice on a click.
  c.shared->change_without_repaint([](state::State& s) { s.user_list.push_back(user(7, "Новичок", 5)); });
  c.settle();
  EXPECT_EQ(drawn_members(c.ui.ctx()),
            (std::vector<std::string>{"member#1", "member#2", "member#3", "member#4", "member#6", "member#7", "offline#0"}));
  ASSERT_TRUE(c.ui.click("member#7", c.fn()));
  EXPECT_TRUE(c.sent.empty());
  ASSERT_TRUE(c.window.notice);
  EXPECT_NE(c.window.notice->find("«Новичок»"), std::string::npos);
  c.window.notice.reset();

  // The channel's list now names him online: a click opens his account.
  c.shared->change_without_repaint([](state::State& s) { s.channel_members_mut()[5].push_back({77, "Новичок", true, 0}); });
  c.settle();
  ASSERT_TRUE(c.ui.click("member#7", c.fn()));
  EXPECT_EQ(c.sent, (std::vector<net::NetCommand>{net::cmd::RequestDmHistory{77}, net::cmd::MarkDmRead{77}}));
  EXPECT_FALSE(c.window.notice);
  c.sent.clear();

  // The listed offline member arrives, and Гость leaves: the offline entry
  // goes, and so does his row.
  c.shared->change_without_repaint([](state::State& s) {
    s.user_list.erase(s.user_list.begin() + 2);
    s.user_list.push_back(user(8, "Ушедший", 5));
  });
  c.settle();
  EXPECT_EQ(drawn_members(c.ui.ctx()),
            (std::vector<std::string>{"member#1", "member#2", "member#4", "member#6", "member#7", "member#8"}));
}

TEST(MembersColumn, EmptyChannelShowsTheLabelAndStillTheOfflineSection) {
  Column c;
  c.shared->change_quietly([](state::State& s) { s.user_list.clear(); });
  c.settle();
  EXPECT_TRUE(c.ui.ctx().items().find("nobody_here"));
  EXPECT_TRUE(c.ui.ctx().items().find("count:ОНЛАЙН"));
  EXPECT_TRUE(c.ui.ctx().items().find("offline#0"));
  EXPECT_FALSE(c.ui.ctx().items().find("member#1"));
  const state::StateSnapshot snap = c.shared->read([](const state::State& s) { return s.snapshot(); });
  const auto v = ui::decide_members_column(snap, c.st, c.in);
  EXPECT_EQ(v.online, 0u);
  EXPECT_TRUE(v.nobody_here);
}

TEST(MembersColumn, ARowShowsTheMembersPictureOnceLoadedElseTheLetter) {
  struct Case {
    const char* name;
    bool has_avatar;
    std::optional<std::uint32_t> loaded;  // the version the cache holds for Вера
    bool picture;  // drawn instead of the letter circle
    bool wanted;   // Вера's picture (version 4) comes back in the intents
  };
  const Case cases[] = {{"no picture", false, std::nullopt, false, false},
                        {"picture not loaded yet", true, std::nullopt, false, true},
                        {"an older version loaded", true, 3, false, true},
                        {"picture loaded", true, 4, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Column col;
    col.shared->change_quietly([&](state::State& s) {
      s.user_list[1].has_avatar = c.has_avatar;
      s.user_list[1].avatar_ver = 4;
    });
    ui::AvatarCache cache;
    if (c.loaded)
      cache.textures[2] = avatar::AnimatedAvatar{
          {{std::make_shared<const uictx::Texture>(uictx::Texture{"avatar", 7, 64, 64}), 0}}, *c.loaded, 0};
    col.in.avatars = ui::AvatarPictures(cache, 0);
    col.ui.frame(col.fn());
    const std::vector<ui::AvatarWanted> wanted = c.wanted ? std::vector<ui::AvatarWanted>{{2, 4}} : std::vector<ui::AvatarWanted>{};
    EXPECT_EQ(col.wanted, wanted)
        << "only the drawn row whose picture is not ready asks, once";
    EXPECT_EQ(col.ui.ctx().items().find("avatar_picture:member#2").has_value(), c.picture);
    EXPECT_FALSE(col.ui.ctx().items().find("avatar_picture:member#3"));
  }
}

// The rows come out of decide: present rows in display order with their
// texts, pills, pictures and what a click asks for; the offline rows; and
// a long list decided around what the draw showed last, not in full.
TEST(MembersColumnDecide, RowsAreDecidedWithTheirClicksPillsAndPictures) {
  state::StateSnapshot s;
  s.own_user = 1;
  s.own_account = 10;
  s.current_channel = 5;
  s.channel_list = {messages::ChannelInfo{5, "Штаб", 3, false, std::nullopt, false, 0}};
  auto vera = user(2, "Вера", 5);
  vera.speaking = true;
  vera.role = "Медик";
  vera.freq = 3;
  vera.has_avatar = true;
  vera.avatar_ver = 2;
  auto commander = user(4, "Командир", 5);
  commander.is_commander = true;
  s.user_list = {user(3, "Гость", 5), vera, user(1, "Я", 5), commander};
  s.roster_accounts = state::SharedBox<state::RosterMap>(state::RosterMap{{1, 10}, {2, 20}, {4, 40}});
  s.members = state::SharedBox<state::MemberMap>(
      state::MemberMap{{5, {{10, "Я", true, 0}, {70, "Ушедший", false, 0}, {80, "Гость", false, 0}}}});
  ui::MembersColumnState st;
  ui::MembersColumnInputs in;
  in.now = 100;
  in.now_ms = 1'000'000;
  const auto v = ui::decide_members_column(s, st, in);
  struct Row {
    std::uint64_t id;
    bool own;
    std::optional<std::string> wave, role;
    bool picture_wanted;
    ui::MemberClick click;
  };
  const Row expected[] = {
      {1, true, std::nullopt, std::nullopt, false, {}},
      {3, false, std::nullopt, std::nullopt, false,
       {std::nullopt, ui::MemberNotice{"«Гость» вошёл без аккаунта — личные сообщения ходят только между аккаунтами. "
                                       "Позовите его в канал: там вас услышат все.",
                                       100 + ui::kAccountlessNoticeSeconds}}},
      {2, false, "F3", "Медик", true, {ui::DmOpenRequest{20, "Вера"}, std::nullopt}},
      {4, false, std::nullopt, std::string(ui::ThemeWords::of(0).leader_title), false,
       {ui::DmOpenRequest{40, "Командир"}, std::nullopt}},
  };
  EXPECT_EQ(v.online, 4u);
  EXPECT_EQ(v.rows_first, 0u);
  ASSERT_EQ(v.rows.size(), std::size(expected));
  for (std::size_t i = 0; i < v.rows.size(); ++i) {
    const auto& r = v.rows[i];
    const auto& k = expected[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.user_id, k.id);
    EXPECT_EQ(r.label, "member#" + std::to_string(k.id));
    EXPECT_EQ(r.own, k.own);
    EXPECT_EQ(r.state.wave ? std::optional(r.state.wave->text) : std::nullopt, k.wave);
    EXPECT_EQ(r.state.role ? std::optional(r.state.role->text) : std::nullopt, k.role);
    EXPECT_EQ(r.picture_wanted, k.picture_wanted);
    EXPECT_FALSE(r.picture);
    EXPECT_EQ(r.click, k.click);
  }
  // Offline: the listed entry nobody present has the name of; Гость is present.
  ASSERT_EQ(v.offline_rows.size(), 1u);
  EXPECT_EQ(v.offline_rows[0].acc, 70u);
  EXPECT_EQ(v.offline_rows[0].label, "offline#0");
  EXPECT_EQ(v.offline_rows[0].presence, "не в сети");

  // A long list: the rows around the stretch shown last frame, and a
  // screen's worth on either side of it.
  for (std::uint64_t id = 100; id < 300; ++id) s.user_list.push_back(user(id, "Боец " + std::to_string(id), 5));
  st.present_shown = {120, 16};
  const auto long_view = ui::decide_members_column(s, st, in);
  EXPECT_EQ(long_view.online, 204u);
  EXPECT_EQ(long_view.rows_first, 120u - 24u);
  ASSERT_EQ(long_view.rows.size(), 48u + 24u);
  const auto order = ui::member_display_order(s.user_list, s.own_user);
  for (std::size_t k = 0; k < long_view.rows.size(); ++k)
    ASSERT_EQ(long_view.rows[k].user_id, s.user_list[order[long_view.rows_first + k]].user_id) << k;
}

// A draw shows the rows decide made and tells the next decide what it showed.
TEST(MembersColumn, TheDrawnStretchIsWhatTheNextDecideMakes) {
  Column c;
  c.shared->change_quietly([](state::State& s) {
    for (std::uint64_t id = 100; id < 400; ++id) s.user_list.push_back(user(id, "Боец " + std::to_string(id), 5));
  });
  c.settle();
  EXPECT_EQ(c.st.present_shown.first, 0u);
  EXPECT_GT(c.st.present_shown.count, 5u);
  EXPECT_LT(c.st.present_shown.count, 40u) << "clipped to what is visible";
  ASSERT_TRUE(c.ui.ctx().items().find("member#1"));
  EXPECT_FALSE(c.ui.ctx().items().find("member#399"));
}

// The speaking ring is drawn (and registered) round the speaker's avatar
// only: at the row's left, a little larger than the row is high.
TEST(MembersColumn, TheSpeakingRingShowsRoundTheSpeakersAvatarOnly) {
  Column c;
  c.settle();
  EXPECT_FALSE(c.ui.ctx().items().find("speaking:member#2")) << "nobody speaks yet";
  c.shared->change_quietly([](state::State& s) { s.user_list[1].speaking = true; });
  c.settle();
  const auto ring = c.ui.ctx().items().find("speaking:member#2");
  ASSERT_TRUE(ring);
  EXPECT_FALSE(c.ui.ctx().items().find("speaking:member#1"));
  const auto row = *c.ui.ctx().items().find("member#2");
  EXPECT_NEAR(ring->y1 - ring->y0, ui::kMemberRowHeight + 10, 0.5f);
  EXPECT_LT(ring->x0, row.x0 + 10);
  EXPECT_LT(ring->x1, row.x0 + ui::kMemberRowHeight + 20);
  c.shared->change_quietly([](state::State& s) { s.user_list[1].speaking = false; });
  c.settle();
  EXPECT_FALSE(c.ui.ctx().items().find("speaking:member#2")) << "the ring goes when the talk ends";
}

TEST(MembersColumn, RowsStackInDisplayOrderAndCoverTheRow) {
  Column c;
  c.settle();
  const auto own = *c.ui.ctx().items().find("member#1"), vera = *c.ui.ctx().items().find("member#2");
  EXPECT_LT(own.y0, vera.y0);
  EXPECT_GE(vera.y1 - vera.y0, ui::kMemberRowHeight);
  EXPECT_GT(vera.x1 - vera.x0, 300.0f);  // the whole row, not the name alone
  // The footer sits below the list, at the bottom of the column.
  EXPECT_GT(c.ui.ctx().items().find("invite_copy")->y0, 800.0f);
}

TEST(MembersColumn, RightClicksOpenTheStatusMenuOnTheOwnRowAndTheParticipantMenuOnOthers) {
  Column c;
  c.settle();
  ASSERT_TRUE(c.ui.right_click("member#1", c.fn()));
  c.ui.frame(c.fn());
  ASSERT_TRUE(c.ui.ctx().items().find("status#2"));
  ASSERT_TRUE(c.ui.click("status#2", c.fn()));
  EXPECT_EQ(c.sent, (std::vector<net::NetCommand>{net::cmd::SetStatus{2}}));
  c.sent.clear();
  c.ui.frame(c.fn());
  ASSERT_TRUE(c.ui.right_click("member#2", c.fn()));
  c.ui.frame(c.fn());
  ASSERT_TRUE(c.ui.click("pm_dm#2", c.fn()));
  EXPECT_EQ(c.sent, kOpenVera);
}

TEST(InviteFooter, DisabledWithoutAChannelAndNamesTheRoomsChannel) {
  state::StateSnapshot s;
  s.channel_list = {messages::ChannelInfo{5, "Штаб", 3, true, std::nullopt, false, 0}};
  s.room_list = {messages::RoomInfo{50, 5, "Курилка", 0, true, false, 0, 0}};
  ui::MembersColumnInputs in;
  in.last_server = "host.test:7000";
  in.passwords = {{"Штаб", "секрет"}};
  EXPECT_FALSE(ui::decide_invite_footer(s, in).enabled);
  s.current_channel = 99;  // not listed
  EXPECT_FALSE(ui::decide_invite_footer(s, in).enabled);
  s.current_channel = 50;
  const auto f = ui::decide_invite_footer(s, in);
  ASSERT_TRUE(f.enabled);
  const auto link = deeplink::parse_invite(f.link);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->channel, "Штаб");
  EXPECT_EQ(link->server, "host.test:7000");
  EXPECT_EQ(link->password, "секрет");
  EXPECT_EQ(f.hint, "ПКМ по участнику — меню");
  s.current_theme = 2;
  EXPECT_EQ(ui::decide_invite_footer(s, in).hint, "ПКМ по бойцу — меню");
}

TEST(InviteFooter, DisabledButtonCopiesNothing) {
  Column c;
  c.shared->change_quietly([](state::State& s) { s.current_channel.reset(); });
  c.settle();
  ASSERT_TRUE(c.ui.click("invite_copy", c.fn()));
  EXPECT_TRUE(c.ui.clipboard().copied.empty());
  EXPECT_FALSE(c.ui.ctx().memory().get<double>("invite_copied_at"));
  // The same click in a channel copies.
  c.shared->change_quietly([](state::State& s) { s.current_channel = 5; });
  c.settle();
  ASSERT_TRUE(c.ui.click("invite_copy", c.fn()));
  EXPECT_EQ(c.ui.clipboard().copied.size(), 1u);
}

TEST(InviteFooter, ASecondClickKeepsCopiedTwoSecondsAfterIt) {
  Column c;
  c.settle();
  ASSERT_TRUE(c.ui.click("invite_copy", c.fn()));
  ASSERT_EQ(c.ui.clipboard().copied.size(), 1u);
  EXPECT_EQ(deeplink::parse_invite(c.ui.clipboard().copied[0])->channel, "Штаб");
  const auto copied = [&] {
    const state::StateSnapshot snap = c.shared->read([](const state::State& s) { return s.snapshot(); });
    ui::MembersColumnInputs in = c.in;
    in.now = c.ui.now();
    in.invite_copied_at = c.ui.ctx().memory().get<double>("invite_copied_at");
    return ui::decide_invite_footer(snap, in).copied;
  };
  EXPECT_TRUE(copied());
  c.ui.advance(1.5);
  ASSERT_TRUE(c.ui.click("invite_copy", c.fn()));
  c.ui.advance(1.8);  // 3.3 s after the first click, under 2 s after the second
  EXPECT_TRUE(copied());
  c.ui.advance(0.3);
  EXPECT_FALSE(copied());
}

}  // namespace

namespace {

// The invite button's label in a narrow column drops its last words, never
// its first one (nor the glyph before it). Widths: one point per byte.
TEST(InviteFooter, ANarrowColumnsLabelDropsItsLastWordsDownToTheFirst) {
  const auto bytes = [](std::string_view t) { return static_cast<float>(t.size()); };
  const std::string text = "+  Пригласить игроков";  // "+": the glyph
  struct Case {
    float room;
    std::string expect;
  };
  for (const Case& c : {Case{1000, text}, Case{float(text.size()), text}, Case{float(text.size()) - 1, "+  Пригласить"},
                        Case{5, "+  Пригласить"}, Case{0, "+  Пригласить"}}) {
    SCOPED_TRACE(c.room);
    EXPECT_EQ(ui::fit_label_words(text, c.room, bytes), c.expect);
  }
  EXPECT_EQ(ui::fit_label_words("Пригласить", 3, bytes), "Пригласить");
  EXPECT_EQ(ui::fit_label_words("Ссылка скопирована", 12, bytes), "Ссылка");
}

}  // namespace
