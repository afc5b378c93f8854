// The members-column row pieces and the DM row body as tables: the icons of
// a row in order, the wave and role pills, the DM badge, the last-seen line,
// the drum cells, and the DM row's pill, colours and preview.

#include "ui/pieces/member_row.h"
#include "ui/dm/dm_row.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"

namespace {

namespace ic = theme::icon;
// Most tests here build a small state snapshot, wrap it with one user in a row context, and
// compare the view a decide function returns with a table of expected glyphs, texts and colours.
// Direct messages need no snapshot: their view comes from a peer and a clock value. Two tests go
// on to draw a view on the headless GUI and check item order or row height. User fields have to be
// set before the snapshot is built, since it stores its own copy of the user.
constexpr theme::Colour kAccent = theme::from_hex(0x60A5FA);

// The own user is fixed at id 1, which is why the tests use user(1) for an own row and user(7) for
// anybody else.
state::StateSnapshot snapshot_with(std::vector<messages::UserInfo> users) {
  state::StateSnapshot s;
  s.own_user = 1;
  s.user_list = std::move(users);
  return s;
}

messages::UserInfo user(std::uint64_t id) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = "u" + std::to_string(id);
  return u;
}

// The context keeps plain pointers to s and u, so both must outlive it; the callers hold them as
// locals. The own flag is taken as given and not derived from the ids, so a caller has to keep the
// two consistent.
ui::MemberRowContext row(const state::StateSnapshot& s, const messages::UserInfo& u, bool own, bool local = false) {
  ui::MemberRowContext r;
  r.name = u.nickname;
  r.own_row = own;
  r.snapshot = &s;
  r.user = &u;
  r.locally_muted = local;
  r.accent = kAccent;
  return r;
}

// Keeps the icon order, so comparing the result with a list checks both which icons appear and
// their sequence.
std::vector<std::string> glyphs(const ui::MemberVoiceStateView& v) {
  std::vector<std::string> out;
  for (const auto& i : v.icons) out.push_back(i.glyph);
  return out;
}

TEST(MemberVoiceState, IconsInOrderForEveryMuteKind) {
  const std::string air(ic::BROADCAST.utf8), chat(ic::CHAT_CIRCLE.utf8), srv(ic::SPEAKER_SIMPLE_SLASH.utf8),
      self(ic::MICROPHONE_SLASH.utf8), loc(ic::SPEAKER_SIMPLE_X.utf8);
  struct Case {
    const char* name;
    bool on_air, server, muted, local;
    std::vector<std::string> want;
  };
  // The first icon is the broadcast or the chat glyph, then come server mute, self mute and local
  // mute, each left out when its flag is off. Server and local without self gives chat, srv, loc
  // with no gap.
  const Case cases[] = {
      {"all four", true, true, true, true, {air, srv, self, loc}},
      {"chat only", false, false, false, false, {chat}},
      {"server and local", false, true, false, true, {chat, srv, loc}},
      {"self muted on air", true, false, true, false, {air, self}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = user(7);
    u.server_muted = c.server;
    u.muted = c.muted;
    auto s = snapshot_with({u});
    if (c.on_air) s.voice_active_users.insert(7);
    const auto v = ui::decide_member_voice_state(row(s, u, false, c.local));
    EXPECT_EQ(glyphs(v), c.want);
    // Starts at 1 because icon 0 shows the on-air state and has its own colours; the icons after
    // it are mutes and share the danger colour.
    for (std::size_t i = 1; i < v.icons.size(); ++i) EXPECT_EQ(v.icons[i].colour, theme::Palette::DANGER);
    EXPECT_EQ(v.icons[0].colour, c.on_air ? theme::Palette::ONLINE : theme::Palette::MUTED);
  }
}

TEST(MemberVoiceState, OwnRowReadsOnlyTheOwnFlagOthersOnlyTheSet) {
  const std::string air(ic::BROADCAST.utf8), chat(ic::CHAT_CIRCLE.utf8);
  struct Case {
    bool own, own_flag, in_set;
    std::string want;
  };
  // In each case the own flag and the set disagree, so reading the wrong source flips the glyph.
  // An own row with the flag off but its id in the set must still show chat.
  const Case cases[] = {
      {true, true, false, air}, {true, false, true, chat}, {false, true, false, chat}, {false, false, true, air}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + std::to_string(c.own_flag) + std::to_string(c.in_set));
    auto u = user(c.own ? 1 : 7);
    auto s = snapshot_with({u});
    s.self_voice_active = c.own_flag;
    if (c.in_set) s.voice_active_users.insert(u.user_id);
    const auto v = ui::decide_member_voice_state(row(s, u, c.own));
    EXPECT_EQ(v.icons.at(0).glyph, c.want);
    EXPECT_EQ(v.icons.at(0).hover,
              c.want == air ? "В эфире — слышит и говорит" : "Только чат — эфир выключен, голосом не слышит");
  }
}

TEST(MemberVoiceState, WaveTagAndRolePill) {
  struct Case {
    std::uint8_t freq;
    bool commander;
    std::optional<std::string> role;
    std::uint8_t theme;
    std::optional<std::string> wave, pill;
    theme::Colour pill_colour;
  };
  const theme::Colour hover = theme::lighten(kAccent);
  // The leader title wins over the role, so a commander with a role still shows the title; theme 2
  // words it differently from themes 0 and 9. Role length is counted in characters, not bytes: 11
  // Cyrillic letters and a digit are 23 bytes in UTF-8 yet stay whole, while 13 characters become
  // the first 11 plus an ellipsis.
  const Case cases[] = {
      {0, false, std::nullopt, 0, std::nullopt, std::nullopt, {}},
      {10, false, std::nullopt, 0, "F10", std::nullopt, {}},
      {11, false, std::nullopt, 0, std::nullopt, std::nullopt, {}},
      {255, false, std::nullopt, 0, std::nullopt, std::nullopt, {}},
      {3, true, "Медик", 0, "F3", "Ведущий", hover},
      {1, true, std::nullopt, 2, "F1", "Командир", hover},
      {0, true, std::nullopt, 9, std::nullopt, "Ведущий", hover},
      {0, false, "Снайпер", 0, std::nullopt, "Снайпер", theme::Palette::WARN},
      {0, false, "Заместительни", 0, std::nullopt, "Заместитель…", theme::Palette::WARN},  // 13 characters
      {0, false, "Заместитель1", 0, std::nullopt, "Заместитель1", theme::Palette::WARN},   // 12 stay whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.freq) + " " + c.role.value_or("-"));
    auto u = user(7);
    u.freq = c.freq;
    u.is_commander = c.commander;
    u.role = c.role;
    auto s = snapshot_with({u});
    s.current_theme = c.theme;
    const auto v = ui::decide_member_voice_state(row(s, u, false));
    // Presence is compared first and stops the test on a mismatch, so the dereferences inside the
    // if are reached only when both sides hold a value.
    ASSERT_EQ(v.wave.has_value(), c.wave.has_value());
    if (c.wave) {
      EXPECT_EQ(v.wave->text, *c.wave);
      EXPECT_EQ(v.wave->colour, kAccent);
    }
    ASSERT_EQ(v.role.has_value(), c.pill.has_value());
    if (c.pill) {
      EXPECT_EQ(v.role->text, *c.pill);
      EXPECT_EQ(v.role->colour, c.pill_colour);
      EXPECT_EQ(v.role->icon_name.empty(), c.commander);  // the leader title never carries a role icon
    }
  }
}

TEST(MemberBadges, EnvelopeOnlyWithAccountAndPeerNeverOnTheOwnRow) {
  const std::string env(ic::ENVELOPE.utf8);
  struct Case {
    const char* name;
    bool own, account, peer;
    std::uint32_t unread;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no account", false, false, true, 0, std::nullopt},
      {"account without a peer", false, true, false, 0, std::nullopt},
      {"conversation", false, true, true, 0, env},
      {"unread", false, true, true, 3, env + "\u200a\u25cf"},
      {"own row", true, true, true, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = user(c.own ? 1 : 7);
    // Set for all cases, so the crown is expected even where the envelope is not, the own row
    // included.
    u.is_admin = true;
    auto s = snapshot_with({u});
    state::RosterMap roster;
    // The envelope needs two steps: user id to account through this map, then account to a peer
    // with the same acc. A peer with acc 500 and no map entry gives none.
    if (c.account) roster[u.user_id] = 500;
    s.roster_accounts = state::SharedBox<state::RosterMap>(roster);
    messages::DmPeer other;
    // With 499 and 9 unread, a lookup that ignored the account would show an unread envelope in
    // the case without a peer.
    other.acc = 499;
    other.unread = 9;
    s.dm_peers.push_back(other);  // another account's peer never counts
    if (c.peer) {
      messages::DmPeer p;
      p.acc = 500;
      p.unread = c.unread;
      s.dm_peers.push_back(p);
    }
    const auto b = ui::decide_member_badges(row(s, u, c.own));
    ASSERT_TRUE(b.crown.has_value());
    EXPECT_EQ(b.crown->glyph, ic::CROWN.utf8);
    EXPECT_EQ(b.name, u.nickname);
    ASSERT_EQ(b.dm.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(b.dm->glyph, *c.want);
      EXPECT_EQ(b.dm->colour, c.unread ? theme::lighten(kAccent) : theme::Palette::MUTED);
      EXPECT_EQ(b.dm->hover, c.unread ? "Новое личное сообщение" : "Есть переписка");
    }
  }
}

TEST(MemberPieces, CountLastSeenDrumAndRoleText) {
  state::StateSnapshot empty;
  EXPECT_EQ(ui::roster_count_text(empty), std::string(ic::USERS.utf8) + " 0");
  EXPECT_EQ(ui::roster_count_text(snapshot_with({user(1), user(2), user(3)})), std::string(ic::USERS.utf8) + " 3");

  messages::MemberInfo m;
  EXPECT_EQ(ui::member_last_seen_text(m, 1'700'000'000'000), "не в сети");
  m.last_seen = 1'700'000'000'000;
  // rfind from position 0 is a prefix test. The part after the prefix is left unchecked.
  EXPECT_EQ(ui::member_last_seen_text(m, 1'700'000'000'000).rfind("был(а) ", 0), 0u);

  const auto last = ui::commander_drum_cell(15);
  // Values past the end stay on the last cell instead of wrapping: 16 gives cell 15, not cell 0.
  for (std::uint32_t f : {16u, 40u, 0xFFFFFFFFu}) EXPECT_EQ(ui::commander_drum_cell(f), last);
  // The drum is a 4 by 4 grid in texture coordinates, so a cell is 0.25 wide, and each edge is
  // drawn in by e. Cell 15 is column 3, row 3: its left edge is 0.75 + e and its bottom edge 1 -
  // e.
  constexpr float e = 1.0f / 1024;
  EXPECT_FLOAT_EQ(last.min.x, 0.75f + e);
  EXPECT_FLOAT_EQ(last.max.y, 1.0f - e);
  const auto five = ui::commander_drum_cell(5);  // column 1, row 1
  EXPECT_FLOAT_EQ(five.min.x, 0.25f + e);
  EXPECT_FLOAT_EQ(five.min.y, 0.25f + e);

  EXPECT_EQ(ui::my_role_combo_text(std::nullopt), "\u2014");
  EXPECT_EQ(ui::my_role_combo_text(std::string("Медик")), "Медик");
  EXPECT_TRUE(ui::locally_muted({4, 7}, 7));
  EXPECT_FALSE(ui::locally_muted({4, 7}, 8));
}

TEST(MemberVoiceState, DrawRegistersIconsInOrderOnOneLine) {
  testui::HeadlessUi ui;
  auto u = user(7);
  // Together with the local mute passed below, this yields four icons, member_icon#0 to
  // member_icon#3.
  u.server_muted = u.muted = true;
  u.role = "Снайпер";
  auto s = snapshot_with({u});
  const auto v = ui::decide_member_voice_state(row(s, u, false, true));
  auto draw = [&] {
    ImGui::Begin("row");
    ui::member_voice_state_text(ui.ctx(), v, nullptr);
    ImGui::End();
  };
  ui.frame(draw);
  const auto& items = ui.ctx().items();
  // value() throws when an item was not registered, so a missing icon fails the test instead of
  // being compared as an empty rectangle.
  auto rect = [&](const std::string& l) { return items.find(l).value(); };
  // Stops at 2 because each step compares an icon with its right-hand neighbour, which takes in
  // #3.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(rect("member_icon#" + std::to_string(i)).x0, rect("member_icon#" + std::to_string(i + 1)).x0);
    EXPECT_FLOAT_EQ(rect("member_icon#" + std::to_string(i)).y0, rect("member_icon#0").y0);
  }
  EXPECT_LT(rect("member_icon#3").x0, rect("member_role").x0);
  EXPECT_LT(rect("member_role").x0, rect("member_name").x0);
}

TEST(DmRow, PillTimeColourAndPreview) {
  struct Case {
    std::uint64_t acc;
    std::uint32_t unread;
    std::optional<std::string> pill;
  };
  // Above 99 the pill reads "99+" (the unread badge's cap).
  const Case cases[] = {{3, 0, std::nullopt}, {3, 1, "1"}, {3, 99, "99"}, {11, 100, "99+"}, {11, 1234, "99+"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unread);
    messages::DmPeer p;
    p.acc = c.acc;
    p.unread = c.unread;
    p.nick = "Ира";
    // The same instant is passed as the current time below, so the row counts as today and shows a
    // five-character clock time.
    p.last_ts = 1'700'000'000'000;
    const auto v = ui::decide_dm_row(p, 1'700'000'000'000);
    EXPECT_EQ(v.unread_count, c.pill);
    EXPECT_EQ(v.partner, theme::from_hex(0x60A5FA));  // 3 and 11 are 8 apart: ACCENTS[3]
    EXPECT_EQ(v.time_colour, c.unread ? v.partner : theme::Palette::MUTED);
    EXPECT_EQ(v.time.size(), 5u);  // "%H:%M" today
  }
  messages::DmPeer a, b;
  a.acc = 5;
  // The colour repeats every 8 accounts: 8005 and 5 both leave 5 when divided by 8, whereas 6
  // lands on a different colour.
  b.acc = 5 + 8 * 1000;
  EXPECT_EQ(ui::decide_dm_row(a, 0).partner, ui::decide_dm_row(b, 0).partner);
  b.acc = 6;
  EXPECT_NE(ui::decide_dm_row(a, 0).partner, ui::decide_dm_row(b, 0).partner);
}

TEST(DmRow, EmptyPreviewKeepsTheRowHeight) {
  testui::HeadlessUi ui;
  // Draws one row in a frame of its own and returns how far the cursor moved down. The frame must
  // run its closure before returning, as h and v are captured by reference.
  auto height = [&](const std::string& body, std::uint32_t unread) {
    messages::DmPeer p;
    p.nick = "Ира";
    p.last_body = body;
    p.unread = unread;
    const auto v = ui::decide_dm_row(p, 0);
    float h = 0;
    ui.frame([&] {
      ImGui::SetNextWindowSize(ImVec2(240, 200));
      ImGui::Begin("dm");
      const float y0 = ImGui::GetCursorPosY();
      ui::dm_row_body(ui.ctx(), v);
      h = ImGui::GetCursorPosY() - y0;
      ImGui::End();
    });
    return h;
  };
  // At a window width of 240 this text is far too long for one line, so its height matching that
  // of an empty preview shows that the preview does not wrap.
  const float full = height("Встречаемся у моста в восемь, не опаздывай, пожалуйста, очень прошу", 2);
  EXPECT_GT(full, 0);
  // Checked without a pill as well as with one, so the pill cannot be what holds the height of an
  // empty row.
  EXPECT_FLOAT_EQ(height("", 0), height("коротко", 0));
  EXPECT_FLOAT_EQ(height("", 2), full);
  EXPECT_TRUE(ui.ctx().items().find("dm_preview").has_value());
  EXPECT_TRUE(ui.ctx().items().find("dm_unread").has_value());
}

}  // namespace
