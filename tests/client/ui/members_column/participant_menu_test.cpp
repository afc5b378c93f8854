// The participant menu: which rows show for the user's rights, the
// member's video and mutes; its clicks on the headless GUI (the local mute
// and the slider keep it open, everything else closes it); kick and ban
// only as a pending confirmation.

#include "ui/members_column/participant_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"

namespace {
namespace pm_test {

namespace ic = theme::icon;

// The two ids must differ, because the target is found by id among users that include the own
// entry. Several expectations depend on kTarget being 2, among them the video order list, which
// mixes it with 7 and 9.
constexpr std::uint64_t kOwn = 1, kTarget = 2;

messages::UserInfo user(std::uint64_t id, std::string nick, bool commander = false) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.is_commander = commander;
  u.channel_id = 10;
  return u;
}

// The own entry goes first in user_list, and the case that drops it later erases begin(), so keep
// this order. The commander flag lands on the own user's entry, while admin rights are a flag of
// the snapshot itself.
state::StateSnapshot snapshot(bool commander, bool admin = false) {
  state::StateSnapshot s;
  s.own_user = kOwn;
  s.current_channel = 10;
  s.user_list = {user(kOwn, "Анна", commander), user(kTarget, "Борис")};
  s.own_is_admin = admin;
  // Roles are keyed by channel 10, the same id as current_channel. The second field reaches both
  // the row hint and the command: 7 shows as "F7" and is sent as 7. The 0 checks that a zero still
  // gets a hint, "F0".
  s.channel_roles[10] = {messages::RoleDef{"Связист", 0, ""}, messages::RoleDef{"Медик", 7, ""}};
  return s;
}

// Flattens the rows so that one vector comparison checks their order, kind and hints together. A
// label "Модерация" becomes "[Модерация]", and an item "Медик" with hint "F7" becomes "Медик
// (F7)". The switch has no default, so a row kind not listed here would add nothing to the output.
std::vector<std::string> texts(const ui::ParticipantMenuView& v) {
  std::vector<std::string> out;
  for (const auto& r : v.rows) {
    switch (r.kind) {
      case ui::ParticipantRowKind::Divider: out.push_back("—"); break;
      case ui::ParticipantRowKind::Label: out.push_back("[" + r.text + "]"); break;
      case ui::ParticipantRowKind::Item: out.push_back(r.text + (r.hint ? " (" + *r.hint + ")" : "")); break;
      case ui::ParticipantRowKind::Volume: out.push_back(r.text + " " + r.hint.value_or("")); break;
    }
  }
  return out;
}

// Returns the first row whose text matches exactly, hint excluded, or null. The pointer refers
// into v.rows, so the view has to stay alive in a local variable; a temporary view would leave it
// dangling.
const ui::ParticipantMenuRow* find(const ui::ParticipantMenuView& v, const std::string& text) {
  for (const auto& r : v.rows)
    if (r.text == text) return &r;
  return nullptr;
}

TEST(ParticipantMenu, RowsForRightsAndVideo) {
  using V = std::vector<std::string>;
  const V base_tail = {"—", "Заглушить для себя", "Громкость 100%"};
  struct Case {
    const char* name;
    bool commander, admin, has_video, hidden, server_muted;
    bool empty_roles = false;
    V rows;
  };
  // The first list is taken by value, so base_tail can be reused in every case without growing.
  auto join = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const V moderation = {"—", "[Модерация]", "Сервер-мут (не слышен никому)", "Кикнуть", "Забанить"};
  const Case cases[] = {
      {"plain member", false, false, false, false, false, false, join({"Написать ЛС"}, base_tail)},
      {"commander", true, false, false, false, false, false,
       join({"Написать ЛС", "—", "[Роль и волна]", "Связист (F0)", "Медик (F7)"}, base_tail)},
      {"commander, channel without roles", true, false, false, false, false, true, join({"Написать ЛС"}, base_tail)},
      {"with video", false, false, true, false, false, false,
       join({"Написать ЛС", "—", "Видео на весь экран", "Скрыть видео из сетки"}, base_tail)},
      {"hidden video", false, false, true, true, false, false,
       join({"Написать ЛС", "—", "Видео на весь экран", "Вернуть видео в сетку"}, base_tail)},
      {"admin", false, true, false, false, false, false, join(join({"Написать ЛС"}, base_tail), moderation)},
      {"admin, server-muted member", false, true, false, false, true, false,
       join(join({"Написать ЛС"}, base_tail), {"—", "[Модерация]", "Снять сервер-мут", "Кикнуть", "Забанить"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = snapshot(c.commander, c.admin);
    // Clearing keeps the key with an empty list, so this covers a channel that has an entry but no
    // roles in it.
    if (c.empty_roles) s.channel_roles[10].clear();
    auto target = user(kTarget, "Борис");
    target.server_muted = c.server_muted;
    ui::ParticipantMenuInputs in;
    in.has_video = c.has_video;
    in.video_hidden = c.hidden;
    const auto v = ui::decide_participant_menu(s, target, in);
    EXPECT_EQ(texts(v), c.rows);
    EXPECT_EQ(v.nickname, "Борис");
  }
}

// The user is both commander and admin, so one view holds the role rows and the moderation rows.
TEST(ParticipantMenu, RoleItemsAndServerMuteCarryTheirCommands) {
  auto s = snapshot(true, true);
  auto target = user(kTarget, "Борис");
  target.server_muted = true;
  const auto v = ui::decide_participant_menu(s, target, {});
  const auto* medic = find(v, "Медик");
  ASSERT_TRUE(medic);
  EXPECT_EQ(medic->glyph, std::string(ic::MEDAL_MILITARY.utf8));
  EXPECT_EQ(medic->command, net::NetCommand(net::cmd::AssignRole{"Медик", kTarget, 7}));
  const auto* unmute = find(v, "Снять сервер-мут");
  ASSERT_TRUE(unmute);
  EXPECT_TRUE(unmute->danger);
  EXPECT_EQ(unmute->glyph, std::string(ic::MICROPHONE.utf8));
  EXPECT_EQ(unmute->command, net::NetCommand(net::cmd::SetServerMute{kTarget, false}));
  // The same member without the mute flag must yield the opposite command: a muted target gives
  // false, an unmuted one gives true.
  const auto plain = ui::decide_participant_menu(s, user(kTarget, "Борис"), {});
  const auto* mute = find(plain, "Сервер-мут (не слышен никому)");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->command, net::NetCommand(net::cmd::SetServerMute{kTarget, true}));
}

// Each case starts from a commander snapshot that would show the role section, then changes one
// thing, so a failure points at a single condition.
TEST(ParticipantMenu, RoleSectionRulesInARoomAndWithoutAnOwnEntry) {
  struct Case {
    const char* name;
    std::function<void(state::StateSnapshot&)> change;
    bool section;
  };
  const Case cases[] = {
      {"commander in a room sees the parent's roles",
       [](state::StateSnapshot& s) {
         messages::RoomInfo r;
         r.id = 55;
         r.parent = 10;
         s.room_list = {r};
         // Only current_channel moves to room 55. The roles stay under channel 10, so they can be
         // reached only through the room's parent.
         s.current_channel = 55;
       },
       true},
      {"a room whose parent has no roles",
       [](state::StateSnapshot& s) {
         messages::RoomInfo r;
         r.id = 55;
         // Channel 11 has no entry in channel_roles, and the roles still stored under 10 must not
         // leak in.
         r.parent = 11;
         s.room_list = {r};
         s.current_channel = 55;
       },
       false},
      {"no own id", [](state::StateSnapshot& s) { s.own_user.reset(); }, false},
      {"own entry missing", [](state::StateSnapshot& s) { s.user_list.erase(s.user_list.begin()); }, false},
      {"no current channel", [](state::StateSnapshot& s) { s.current_channel.reset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = snapshot(true);
    c.change(s);
    const auto v = ui::decide_participant_menu(s, user(kTarget, "Борис"), {});
    // Heading and role row are checked together, so a heading left without its items fails too.
    EXPECT_EQ(find(v, "Роль и волна") != nullptr, c.section);
    EXPECT_EQ(find(v, "Связист") != nullptr, c.section);
  }
}

// 0.999 separates truncation from rounding: 99.9 must give 99%, not 100%. Likewise 0.005 is half a
// percent and gives 0%.
TEST(ParticipantMenu, GainPercentIsTruncated) {
  struct Case {
    float gain;
    const char* text;
  };
  const Case cases[] = {{1.0f, "100%"}, {0.0f, "0%"}, {2.0f, "200%"}, {0.999f, "99%"}, {1.234f, "123%"}, {0.005f, "0%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    EXPECT_EQ(ui::gain_percent_text(c.gain), c.text);
  }
  ui::ParticipantMenuInputs muted;
  muted.locally_muted = true;
  muted.gain = 0.5f;
  const auto v = ui::decide_participant_menu(snapshot(false), user(kTarget, "Борис"), muted);
  const auto* row = find(v, "Заглушить для себя");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->danger);
  EXPECT_EQ(row->hint, std::optional<std::string>("выкл"));
  EXPECT_EQ(row->glyph, std::string(ic::SPEAKER_SIMPLE_X.utf8));
  // A local mute leaves the stored gain visible. The volume row is last here because this user is
  // not an admin and gets no moderation rows after it.
  EXPECT_EQ(texts(v).back(), "Громкость 50%");
}

// The menu drawn into an open popup; the host applies the intents as App
// does to its copies of the mutes, gains, video fields and confirmation.
struct Host {
  testui::HeadlessUi ui{980, 660, false};
  state::StateSnapshot s = snapshot(true, true);
  messages::UserInfo target = user(kTarget, "Борис");
  std::set<std::uint64_t> mutes, hidden;
  std::map<std::uint64_t, float> gains;
  std::vector<std::uint64_t> order;
  std::optional<std::uint64_t> fullscreen;
  std::optional<ui::ConfirmKind> pending;
  std::vector<net::NetCommand> sent;
  bool open_dm = false;
  bool has_video = true;
  bool menu_open = false;
  bool opened = false;
  // The closure captures this, so the Host must outlive it and stay in place. Each call makes a
  // new closure, but they all share the Host's fields, which carry state from frame to frame.
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 600));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
      // The popup is requested once per opening. Requesting it every frame would bring back a menu
      // that a click had just closed, and menu_open could not show the closing.
      if (!opened) {
        ImGui::OpenPopup("pm");
        opened = true;
      }
      // Cleared every frame and set again only while the popup is drawn, so it describes the
      // latest frame. Tests therefore draw one more frame after a click before reading it.
      menu_open = false;
      if (ImGui::BeginPopup("pm")) {
        menu_open = true;
        ui::ParticipantMenuInputs in;
        in.has_video = has_video;
        in.video_hidden = hidden.count(kTarget) != 0;
        in.locally_muted = mutes.count(kTarget) != 0;
        // Without an entry the input keeps its default gain, which the row tests show as 100%.
        if (auto g = gains.find(kTarget); g != gains.end()) in.gain = g->second;
        // The view is built before the intents are applied, so a change made by a click appears in
        // the next frame.
        auto m = ui::draw_participant_menu(ui.ctx(), ui::decide_participant_menu(s, target, in));
        // Commands pile up across frames and reopenings, so comparing the whole vector also
        // catches a command sent twice.
        sent.insert(sent.end(), m.commands.begin(), m.commands.end());
        if (m.open_dm) open_dm = true;
        // erase returns 0 when the id was not muted, and only then is it inserted. One statement
        // thus toggles both ways.
        if (m.toggle_local_mute && !mutes.erase(*m.toggle_local_mute)) mutes.insert(*m.toggle_local_mute);
        if (m.set_gain) gains[m.set_gain->first] = m.set_gain->second;
        if (m.hide_video) ui::hide_member_video(*m.hide_video, hidden, order);
        if (m.show_video) hidden.erase(*m.show_video);
        if (m.fullscreen_video) {
          fullscreen = m.fullscreen_video;
          hidden.erase(*m.fullscreen_video);
        }
        if (m.confirm) pending = m.confirm;
        ImGui::EndPopup();
      }
      ImGui::End();
    };
  }
  // Draws only the frame that requests the popup. Callers draw another before clicking, since Dear
  // ImGui hides a newly appearing popup for a frame while measuring its content.
  void reopen() {
    opened = false;
    ui.frame(draw());
  }
};

TEST(ParticipantMenuDraw, LocalMuteTwiceUnmutesAndTheMenuStaysOpen) {
  Host h;
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:Заглушить для себя", h.draw()));
  EXPECT_EQ(h.mutes, std::set<std::uint64_t>{kTarget});
  h.ui.frame(h.draw());
  EXPECT_TRUE(h.menu_open);
  ASSERT_TRUE(h.ui.click("pm:Заглушить для себя", h.draw()));
  EXPECT_TRUE(h.mutes.empty());
  h.ui.frame(h.draw());
  EXPECT_TRUE(h.menu_open);
  EXPECT_TRUE(h.sent.empty());
}

TEST(ParticipantMenuDraw, SliderEndsStoreZeroAndTwoAndKeepTheMenuOpen) {
  Host h;
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  // The drag distance equals the host window's width, so the value is expected to stop at the end
  // of the range whatever the slider's exact size.
  ASSERT_TRUE(h.ui.drag("pm:volume", {-600, 0}, h.draw()));
  // This must come before the indexing below: operator[] would insert 0.0f for a missing key, and
  // the zero check would pass without any stored gain.
  ASSERT_EQ(h.gains.count(kTarget), 1u);
  EXPECT_FLOAT_EQ(h.gains[kTarget], 0.0f);
  h.ui.frame(h.draw());
  EXPECT_TRUE(h.menu_open);
  // The fourth initializer is the gain, so the field order of the inputs matters here. A stored
  // zero must be shown as 0%, not replaced by the default.
  const auto at_zero = ui::decide_participant_menu(h.s, h.target, {false, false, false, h.gains[kTarget]});
  const auto* volume = find(at_zero, "Громкость");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->hint, std::optional<std::string>("0%"));
  ASSERT_TRUE(h.ui.drag("pm:volume", {600, 0}, h.draw()));
  EXPECT_FLOAT_EQ(h.gains[kTarget], 2.0f);
  EXPECT_EQ(ui::gain_percent_text(h.gains[kTarget]), "200%");
  h.ui.frame(h.draw());
  EXPECT_TRUE(h.menu_open);
}

TEST(ParticipantMenuDraw, BanReplacesAPendingKickAndNothingIsSent) {
  Host h;
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:Кикнуть", h.draw()));
  ASSERT_TRUE(h.pending);
  EXPECT_EQ(*h.pending, ui::ConfirmKind(ui::confirm::Kick{kTarget, "Борис"}));
  h.ui.frame(h.draw());
  EXPECT_FALSE(h.menu_open) << "a kick closes the menu";
  h.reopen();
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:Забанить", h.draw()));
  EXPECT_EQ(*h.pending, ui::ConfirmKind(ui::confirm::Ban{kTarget, "Борис"}));
  EXPECT_TRUE(h.sent.empty()) << "the confirmation sends, the menu does not";
}

TEST(ParticipantMenuDraw, HideVideoTakesEveryOccurrenceOutAndFullScreenUnhides) {
  Host h;
  // The target appears twice with another id between, so removing only the first occurrence would
  // leave {7, 9, 2} and fail.
  h.order = {7, kTarget, 9, kTarget};
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:Скрыть видео из сетки", h.draw()));
  EXPECT_EQ(h.hidden, std::set<std::uint64_t>{kTarget});
  EXPECT_EQ(h.order, (std::vector<std::uint64_t>{7, 9}));
  h.reopen();
  h.ui.frame(h.draw());
  // The host has recorded the video as hidden, so the reopened menu must offer to return it.
  ASSERT_TRUE(h.ui.ctx().items().find("pm:Вернуть видео в сетку"));
  ASSERT_TRUE(h.ui.click("pm:Видео на весь экран", h.draw()));
  EXPECT_EQ(h.fullscreen, std::optional<std::uint64_t>(kTarget));
  EXPECT_TRUE(h.hidden.empty());
}

TEST(ParticipantMenuDraw, ServerMuteAndRoleSendOneCommandEach) {
  Host h;
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:Сервер-мут (не слышен никому)", h.draw()));
  // The server mute click closes the menu, so it is opened again for the role. The host does not
  // change target.server_muted, and the moderation row stays as it was.
  h.reopen();
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm:role:Медик", h.draw()));
  EXPECT_EQ(h.sent, (std::vector<net::NetCommand>{net::cmd::SetServerMute{kTarget, true},
                                                  net::cmd::AssignRole{"Медик", kTarget, 7}}));
  h.reopen();
  h.ui.frame(h.draw());
  ASSERT_TRUE(h.ui.click("pm_dm#2", h.draw()));
  EXPECT_TRUE(h.open_dm);
}

TEST(ParticipantMenuDraw, NoModerationRowsWithoutAdmin) {
  Host h;
  // Set before the first frame, so the menu is never drawn with admin rights.
  h.s.own_is_admin = false;
  h.ui.frame(h.draw());
  h.ui.frame(h.draw());
  for (const char* l : {"pm:Сервер-мут (не слышен никому)", "pm:Кикнуть", "pm:Забанить"})
    EXPECT_FALSE(h.ui.ctx().items().find(l)) << l;
  // Shows that the menu really was drawn; otherwise the absent rows above would prove nothing.
  EXPECT_TRUE(h.ui.ctx().items().find("pm:Заглушить для себя"));
}

}  // namespace pm_test
}  // namespace
