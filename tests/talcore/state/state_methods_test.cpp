/*
 * Tests State's own methods directly, with no cell or lock around them. Most tests are tables
 * whose rows start from a fresh State, usually filled with the fixture's channel tree, set a few
 * fields, call one method and compare the result. Methods that depend on time read a FakeClock
 * passed to the constructor, so a wait is just a new clock value. The channel tests rest on one
 * idea: a room stands for its parent channel, and the desired channel is kept apart from the
 * current one. The last tests fix which fields survive a disconnect and which do not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "state/shared/state.h"
#include "state_fixture.h"

namespace {

using state::DesiredChannel;
using state::State;
using tal_test::desired;
using tal_test::FakeClock;
using Opt = std::optional<std::uint32_t>;

TEST(StateResolveChannel, FollowsDesiredAndCurrent) {
  struct Case {
    const char* name;
    std::optional<DesiredChannel> want;
    Opt current;
    bool empty_list;
    bool real;
    std::uint32_t id;  // checked only when real or a channel is known
    // False where no channel can be resolved; the id is then left unchecked because only `real`
    // matters.
    bool id_known;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, false, false, 0, false},
      {"current channel", std::nullopt, 5u, false, true, 5, true},
      {"current room resolves to parent", std::nullopt, 50u, false, true, 5, true},
      {"lobby is not real", std::nullopt, 1u, false, false, 1, true},
      {"desired while nowhere", desired("Общий", 5), std::nullopt, false, true, 5, true},
      {"desired elsewhere", desired("Общий", 5), 7u, false, true, 5, true},
      {"desired and in its room", desired("Общий", 5), 50u, false, true, 5, true},
      {"desired lobby", desired("Лобби", 1), std::nullopt, false, false, 1, true},
      {"desired under an old name", desired("Старое", 5), 5u, false, true, 5, true},
      {"empty channel list counts as real", std::nullopt, 9u, true, true, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    tal_test::fill_tree(s);
    // With no list there is nothing to look an id up in, so channel 9 is taken as real. With the
    // tree loaded, the lobby resolves to id 1 but is not real.
    if (c.empty_list) s.channel_list.clear();
    s.desired = c.want;
    s.current_channel = c.current;
    // A desired channel wins over the current one: desired 5 with current 7 gives 5. With nothing
    // desired, current room 50 gives its parent, 5.
    const auto r = s.resolve_channel();
    EXPECT_EQ(r.real, c.real);
    if (c.id_known) {
      EXPECT_EQ(r.id, c.id);
    }
  }
}

TEST(StateDesiredChannel, InDesiredAndIsDesired) {
  struct Case {
    const char* name;
    std::optional<DesiredChannel> want;
    Opt current;
    // May be a room: with 5 desired, probe 51 matches through its parent even though the current
    // room is 50.
    std::uint32_t probe;  // argument of is_desired_channel
    // True when nothing is desired, since there is then no channel to be away from, whereas
    // is_desired is false in that case.
    bool in_desired;
    bool is_desired;
  } cases[] = {
      {"no desired channel", std::nullopt, 5u, 5, true, false},
      {"desired, in no channel", desired("Общий", 5), std::nullopt, 5, false, true},
      {"in a room of the desired channel", desired("Общий", 5), 50u, 51, true, true},
      {"in another channel", desired("Общий", 5), 7u, 70, false, false},
      {"listed under another name", desired("Старое", 5), 5u, 5, false, false},
      {"desired channel not listed", desired("Пропавший", 9), 9u, 9, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    tal_test::fill_tree(s);
    s.desired = c.want;
    s.current_channel = c.current;
    // A listed channel must match by name as well as id: 5 desired as "Старое" fails both checks
    // because the list calls it "Общий". Channel 9 is not listed, so there is no name to compare
    // and the id alone decides.
    EXPECT_EQ(s.in_desired_channel(), c.in_desired);
    EXPECT_EQ(s.is_desired_channel(c.probe), c.is_desired);
  }
}

TEST(StateDesiredChannel, SetDesiredChannelTable) {
  struct Case {
    const char* name;
    std::optional<DesiredChannel> old;
    // A channel or a room. Room 50 is stored as channel 5 with the room's id and name beside it.
    std::uint32_t id;
    // Both nullopt and an empty string mean that no new password was given. The old one is then
    // kept only if it belonged to the same channel: "old" survives a move from 5 to room 50, but
    // not one from 7 to 5.
    std::optional<std::string> password;
    bool rooms_of_5_listed;
    bool result;
    std::optional<DesiredChannel> expected;
  } cases[] = {
      {"channel with password", std::nullopt, 5, "p", true, true, desired("Общий", 5, "p")},
      {"room gives parent and room", std::nullopt, 50, std::nullopt, true, true,
       desired("Общий", 5, std::nullopt, 50u, "Комната А")},
      {"empty password keeps the old one of the same name", desired("Общий", 5, "old"), 50, "", true, true,
       desired("Общий", 5, "old", 50u, "Комната А")},
      {"no password keeps the old one", desired("Общий", 5, "old"), 5, std::nullopt, true, true,
       desired("Общий", 5, "old")},
      {"old password of another channel is dropped", desired("Штаб", 7, "old"), 5, std::nullopt, true, true,
       desired("Общий", 5)},
      {"old desired without password", desired("Общий", 5), 5, "", true, true, desired("Общий", 5)},
      {"a new password wins", desired("Общий", 5, "old"), 5, "new", true, true, desired("Общий", 5, "new")},
      {"old room dropped while the channel lists rooms", desired("Общий", 5, std::nullopt, 50u, "Комната А"), 5,
       std::nullopt, true, true, desired("Общий", 5)},
      {"old room kept while the channel lists none", desired("Общий", 5, std::nullopt, 50u, "Комната А"), 5,
       std::nullopt, false, true, desired("Общий", 5, std::nullopt, 50u, "Комната А")},
      {"unlisted channel changes nothing", desired("Штаб", 7, "old"), 99, "p", true, false,
       desired("Штаб", 7, "old")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    tal_test::fill_tree(s);
    // Leaves channel 5 without rooms. The old room 50 is then kept, because an empty room list
    // does not prove that the room has gone.
    if (!c.rooms_of_5_listed) s.room_list = {tal_test::room(70, 7, "Радио")};
    s.desired = c.old;
    // Set beforehand so that the clearing on success, and its absence for unlisted channel 99, can
    // both be seen.
    s.channel_is_gone = true;
    EXPECT_EQ(s.set_desired_channel(c.id, c.password), c.result);
    EXPECT_EQ(s.desired, c.expected);
    EXPECT_EQ(s.channel_is_gone, !c.result);  // cleared only on success
  }
}

TEST(StateDesiredChannel, ChannelGoneSetsNoticeAndAppendsUntrimmed) {
  FakeClock clock(1'000'000);
  State s(clock.clock());
  tal_test::fill_tree(s);
  s.desired = desired("Общий", 5);
  s.self_voice_active = true;
  // Fills the list to its limit, so one more line shows whether trimming took place.
  // channel_gone() leaves 2,001 lines, where append_line() would have dropped the oldest.
  for (std::uint64_t i = 1; i <= state::kMaxLines; ++i) s.append_line(tal_test::text_line(i));

  const std::string text = s.channel_gone("Общий");
  EXPECT_EQ(text, "Канал «Общий» больше недоступен — трансляция выключена");
  EXPECT_FALSE(s.desired);
  EXPECT_FALSE(s.self_voice_active);
  EXPECT_TRUE(s.channel_is_gone);
  EXPECT_EQ(s.notice, text);
  // The notice lasts 15,000 ms from the clock's 1,000,000.
  EXPECT_EQ(s.notice_until_ms, 1'015'000u);
  ASSERT_EQ(s.lines->size(), state::kMaxLines + 1);
  EXPECT_EQ(*s.lines->back(), state::ChatLine::system_line(text));
}

TEST(StateDesiredChannel, RejoinRefusedAfterChannelGoneUntilCleared) {
  FakeClock clock(5'000'000);
  State s(clock.clock());
  tal_test::fill_tree(s);
  s.desired = desired("Общий", 5);
  EXPECT_TRUE(s.rejoin_allowed(5));
  // While a channel is desired, only that one may be rejoined.
  EXPECT_FALSE(s.rejoin_allowed(7));

  s.channel_gone("Общий");
  struct Step {
    std::uint64_t after_ms;
    bool clear_by_choice;  // set_desired_channel(5) first
    bool allowed;
  } steps[] = {
      {14'999, false, false}, {15'000, false, false},  // the gone flag alone refuses
      {14'999, true, false},                           // notice still on screen
      {15'000, true, true},
  };
  // The steps share one State and their order matters: the third clears the gone flag, so the
  // first two, which rely on it being set, must come before.
  for (const auto& st : steps) {
    SCOPED_TRACE(testing::Message() << st.after_ms << (st.clear_by_choice ? " cleared" : ""));
    clock.set(5'000'000 + st.after_ms);
    if (st.clear_by_choice) {
      // channel_gone() also removed the desired channel, so this call both names channel 5 again
      // and clears the flag. The notice is left alone and still blocks until its end time.
      ASSERT_TRUE(s.set_desired_channel(5, std::nullopt));
    }
    EXPECT_EQ(s.rejoin_allowed(5), st.allowed);
  }
}

TEST(StateDesiredChannel, RejoinWithoutDesiredChannelOnlyWaitsForNotice) {
  FakeClock clock(100);
  State s(clock.clock());
  tal_test::fill_tree(s);
  s.notice = "x";
  s.notice_until_ms = 200;
  EXPECT_FALSE(s.rejoin_allowed(7));
  clock.set(200);
  // The end time itself already counts as over: 100 is refused and 200 is allowed. With nothing
  // desired, any listed channel such as 7 will do.
  EXPECT_TRUE(s.rejoin_allowed(7));
}

TEST(StateChannelTheme, RoomsUseTheParentsTheme) {
  State s;
  tal_test::fill_tree(s);
  s.channel_themes = {{5, 2}, {50, 4}};
  EXPECT_EQ(s.channel_theme(5), 2);
  EXPECT_EQ(s.channel_theme(50), 2);  // the room's own entry is not consulted
  // A channel without an entry gets theme 0.
  EXPECT_EQ(s.channel_theme(7), 0);
}

TEST(StateThemeNames, SixCodesLowestByteFirst) {
  // One byte per slot: the lowest byte, 0x00, is the first code, and 0x05 in the sixth byte is the
  // last.
  const auto names = state::theme_names(0x0005'0403'0201'00ull);
  const char* expected[] = {"Обычный", "Семейный", "Игровой", "Бизнес", "Друзья", "Сообщество"};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[i].first, i);
    EXPECT_EQ(names[i].second, expected[i]);
  }
  // A code past 5 has no name of its own and gets the name of code 0, but the number 6 is kept in
  // the pair.
  EXPECT_EQ(state::theme_names(0x06)[0], (state::ThemeName{6, "Обычный"}));
}

TEST(StateHistoryQuota, ClampsScalesAndTruncates) {
  struct Case {
    float gb;
    // The limits are 0.05 and 50, and the product is cut, not rounded: 0.3f gives 300,000,011.9,
    // so 300,000,011. NaN compares false with both limits and cannot be converted to an integer in
    // a defined way, so it has a result of its own, 0.
    std::uint64_t bytes;
  } cases[] = {
      {1.0f, 1'000'000'000ull},
      {0.01f, 50'000'000ull},  // raised to 0.05 in single precision: 0.0500000007…
      {0.05f, 50'000'000ull},
      {-3.0f, 50'000'000ull},
      {80.0f, 50'000'000'000ull},
      {50.0f, 50'000'000'000ull},
      {std::numeric_limits<float>::infinity(), 50'000'000'000ull},
      {2.5f, 2'500'000'000ull},
      {0.3f, 300'000'011ull},  // 0.3f is 0.300000011920928955078125
      {std::nanf(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gb);
    EXPECT_EQ(state::history_quota_bytes(c.gb), c.bytes);
  }
}

TEST(StateHistoryQuota, CopiedFromSettings) {
  State s;
  state::Settings settings;
  settings.chat_history = true;
  settings.chat_history_gb = 0.01f;
  s.copy_history_settings(settings);
  EXPECT_TRUE(s.chat_history);
  EXPECT_EQ(s.history_quota_bytes, 50'000'000u);
  // Writing to a State directly does not move its revision; that happens when a change goes
  // through the cell.
  EXPECT_EQ(s.revision(), 0u);
}

TEST(StatePruneOrphans, DropsFinishedDownloadsWithoutLine) {
  State s;
  state::ChatLine with_file = tal_test::text_line(10);
  with_file.file = state::ChatFile{"a.png", std::nullopt, 1, 0, 0, 3, messages::FileKind::Image};
  s.append_line(with_file);
  // The key matches the id in the line's file, here 1. Entries 1 and 2 are both finished and
  // differ only in having a line, while 3 has no line either but is still running.
  s.downloads = {{1, {std::nullopt, 3, 3, true}}, {2, {std::nullopt, 3, 3, true}}, {3, {std::nullopt, 1, 3, false}}};
  s.prune_orphans();
  EXPECT_EQ(s.downloads.size(), 2u);
  EXPECT_TRUE(s.downloads.contains(1));   // its line is shown
  EXPECT_FALSE(s.downloads.contains(2));  // done, no line
  EXPECT_TRUE(s.downloads.contains(3));   // still running
}

TEST(StateDropStaleView, KeepsProxyOnlyForTheRealEffectiveChannel) {
  struct Case {
    const char* name;
    Opt current;
    std::uint32_t proxy_channel;
    bool kept;
  } cases[] = {
      {"current real channel", 5u, 5, true},
      {"in a room of it", 51u, 5, true},
      {"another channel", 7u, 5, false},
      {"lobby", 1u, 1, false},
      {"nowhere", std::nullopt, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    tal_test::fill_tree(s);
    s.current_channel = c.current;
    s.channel_proxy = state::ChannelProxyState{{}, c.proxy_channel, true};
    // The pending answer and request are set in each row because both must go even where the proxy
    // itself stays.
    s.proxy_answered = 5;
    s.proxy_request = state::ProxyRequest{1, 5, 2};
    // The proxy's channel is compared with the resolved one, so room 51 keeps a proxy for 5. The
    // lobby row has equal ids, 1 and 1, and still loses its proxy because the lobby is not real.
    s.drop_stale_view();
    EXPECT_EQ(s.channel_proxy.has_value(), c.kept);
    EXPECT_FALSE(s.proxy_answered);
    EXPECT_FALSE(s.proxy_request);
  }
}

TEST(StateOpenChannelFlag, SetsSwitchOnlyForTheProxysChannel) {
  State s;
  tal_test::fill_tree(s);
  s.channel_proxy = state::ChannelProxyState{{}, 5, false};
  s.set_open_channel_flag(7, true);
  EXPECT_FALSE(s.channel_proxy->proxy_enabled);
  // Room 50 counts as its parent 5, the proxy's channel, so the switch is set. Channel 7 above
  // leaves it as it was.
  s.set_open_channel_flag(50, true);
  EXPECT_TRUE(s.channel_proxy->proxy_enabled);
}

// Gives the fields values that differ from what a reset would leave, so that both clearing and
// keeping show. A new State field belongs in one of the two parts below, with a matching check
// after the reset.
TEST(StateResetAfterDisconnect, ClearsSessionPartAndKeepsTheRest) {
  FakeClock clock(42'000);
  State s(clock.clock());
  tal_test::fill_tree(s);
  // Session part.
  s.own_user = 3;
  s.session_id = 4;
  s.current_channel = 50;
  s.self_speaking = true;
  // The reset value of this one is true, so it starts as false here.
  s.has_more_history = false;
  s.user_list = {messages::UserInfo{}};
  s.voice_active_users = {3};
  s.append_line(tal_test::text_line(1));
  s.msg_meta_mut()[1] = messages::MsgMeta{{}, 2};
  s.pinned = {messages::PinnedMsg{}};
  s.polls_mut()[1] = messages::PollState{};
  s.edited = {1};
  s.avatars[3] = state::AvatarEntry{};
  s.push_private(3, state::PrivateLine{"hi", 1, true});
  s.private_names[3] = "Анна";
  s.private_unread = {3};
  s.channel_roles[5] = {};
  s.warehouse_maps[5] = {};
  s.file_data[8] = {1, 2};
  s.channel_emblems[5] = {};
  s.typing[3] = {"Анна", 99};
  s.channel_activity[5] = 1;
  s.channel_themes[5] = 2;
  s.channel_members_mut()[5] = {messages::MemberInfo{}};
  s.roster_accounts_mut()[3] = 30;
  // An empty list in a box still differs from no box at all; the reset has to remove the box.
  s.comments = state::SharedBox<state::LineList>();
  s.channel_pin = state::ChannelPinInfo{"1234", 5, 9};
  s.update = state::UpdateStatus::available(200);
  s.squad_vote = state::SquadVote{{1}, 5};
  s.squad_result = state::SquadResult{};
  s.account_email = "a@b";
  s.account_error = "e";
  s.profile_update = state::ProfileUpdate{"bio", 1};
  s.site_login_offer = state::SiteLoginOffer{"u", "c"};
  // Pruning alone would keep download 8, because it is still running. The reset must mark it as
  // ended before it prunes, or it would outlive the session.
  s.downloads = {{8, {std::nullopt, 1, 2, false}}, {9, {std::nullopt, 2, 2, true}}};
  s.channel_proxy = state::ChannelProxyState{{}, 5, true};
  s.proxy_answered = 5;
  s.proxy_request = state::ProxyRequest{1, 5, 1};
  // Kept part.
  s.conn_status = state::ConnStatus::reconnecting("связь");
  s.session_server = "host:7001";
  // Kept with password and room although current_channel is cleared, so the State still knows
  // where to return after reconnecting.
  s.desired = desired("Общий", 5, "pw", 50u, "Комната А");
  s.notice = "n";
  s.channel_is_gone = true;
  s.self_muted = s.self_deafened = s.self_voice_active = s.tcp_fallback = true;
  s.rtt_ms = 20;
  s.dm_peers = {messages::DmPeer{}};
  s.dm_threads_mut()[1] = {messages::DmLine{}};
  s.own_account = 30;
  s.dm_open = 1;
  s.voice_texts[8] = "text";
  s.quality_wanted[3] = state::VideoWish{};
  s.server_list = {state::ListedServer{}};
  s.lan_servers = {state::LanServer{}};
  s.update_url = "https://u";
  s.auth_url = "https://a";
  s.overlay_tiles = {3};
  s.board_open = true;
  s.chat_history = true;
  s.history_quota_bytes = 77;

  // Gives the shared lists and maps a second holder. The reset must then put new boxes in place
  // and not empty the contents that this snapshot still reads.
  const auto held = s.snapshot();
  s.reset_after_disconnect();

  EXPECT_FALSE(s.own_user);
  EXPECT_FALSE(s.session_id);
  EXPECT_FALSE(s.current_channel);
  EXPECT_FALSE(s.self_speaking);
  EXPECT_TRUE(s.has_more_history);
  // The shared members are read through their boxes here, so the reset must leave an empty
  // container in each, not an empty box.
  EXPECT_TRUE(s.user_list.empty() && s.voice_active_users.empty() && s.lines->empty() && s.msg_meta->empty());
  EXPECT_TRUE(s.pinned.empty() && s.polls->empty() && s.edited.empty() && s.avatars.empty());
  EXPECT_TRUE(s.private_chats->empty() && s.private_names.empty() && s.private_unread.empty());
  EXPECT_TRUE(s.channel_roles.empty() && s.warehouse_maps.empty() && s.file_data.empty());
  EXPECT_TRUE(s.channel_emblems.empty() && s.typing.empty() && s.channel_activity.empty());
  // fill_tree() filled both lists, but only the rooms are cleared; the three channels are still
  // there further down.
  EXPECT_TRUE(s.channel_themes.empty() && s.room_list.empty());
  EXPECT_TRUE(s.members->empty() && s.roster_accounts->empty());
  EXPECT_FALSE(s.comments || s.channel_pin || s.squad_vote || s.squad_result);
  EXPECT_EQ(s.update, state::UpdateStatus::none());
  EXPECT_FALSE(s.account_email || s.account_error || s.profile_update || s.site_login_offer);
  EXPECT_TRUE(s.downloads.empty());  // the running one was ended, then pruned
  ASSERT_TRUE(s.channel_proxy);
  // The proxy outlives the session, and the time at which it lost that session is taken from the
  // clock.
  EXPECT_EQ(s.proxy_orphaned_ms, 42'000u);
  EXPECT_FALSE(s.proxy_answered || s.proxy_request);

  EXPECT_EQ(s.conn_status, state::ConnStatus::reconnecting("связь"));
  EXPECT_EQ(s.session_server, "host:7001");
  EXPECT_EQ(s.channel_list.size(), 3u);
  EXPECT_EQ(s.desired, desired("Общий", 5, "pw", 50u, "Комната А"));
  EXPECT_EQ(s.notice, "n");
  EXPECT_TRUE(s.channel_is_gone && s.self_muted && s.self_deafened && s.self_voice_active && s.tcp_fallback);
  EXPECT_EQ(s.rtt_ms, 20u);
  EXPECT_EQ(s.dm_peers.size(), 1u);
  EXPECT_EQ(s.dm_threads->size(), 1u);
  EXPECT_EQ(s.own_account, 30u);
  EXPECT_EQ(s.dm_open, 1u);
  EXPECT_EQ(s.voice_texts.size(), 1u);
  EXPECT_EQ(s.quality_wanted.size(), 1u);
  EXPECT_EQ(s.server_list.size(), 1u);
  EXPECT_EQ(s.lan_servers.size(), 1u);
  EXPECT_EQ(s.update_url, "https://u");
  EXPECT_EQ(s.auth_url, "https://a");
  EXPECT_EQ(s.overlay_tiles, std::vector<std::uint64_t>{3});
  EXPECT_TRUE(s.board_open && s.chat_history);
  EXPECT_EQ(s.history_quota_bytes, 77u);

  // The snapshot taken before keeps the old shared maps.
  EXPECT_EQ(held.members->size(), 1u);
  EXPECT_EQ(held.roster_accounts->at(3), 30u);
  EXPECT_EQ(held.lines->size(), 1u);
}

TEST(StateResetAfterDisconnect, KeepsAnEarlierOrphanTime) {
  FakeClock clock(42'000);
  State s(clock.clock());
  s.channel_proxy = state::ChannelProxyState{{}, 5, true};
  s.proxy_orphaned_ms = 1'000;
  s.reset_after_disconnect();
  // A second disconnect must not restart the count: the stored 1,000 stays, although the clock
  // says 42,000.
  EXPECT_EQ(s.proxy_orphaned_ms, 1'000u);
}

}  // namespace
