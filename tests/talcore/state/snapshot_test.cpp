/*
 * Checks the view of State that a reader gets from snapshot(): some fields are worked out at the
 * moment of the call from ids, lists and the clock, others share their boxes with the state. Tests
 * set the raw fields, move a FakeClock where time matters, and compare the result. The last tests
 * go through the shared cell, where change() moves the revision and change_quietly() does not.
 * SnapshotCache relies on that revision: begin_frame hands out a snapshot, rebuilt only if the
 * revision moved, and end_frame takes it back for the next frame.
 */
#include "state/shared/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "state/shared/state_cell.h"
#include "state_fixture.h"

namespace {

using state::State;
using tal_test::desired;
using tal_test::FakeClock;
using Opt64 = std::optional<std::uint64_t>;

messages::UserInfo user(std::uint64_t id, bool admin, messages::UserStatus status) {
  messages::UserInfo u;
  u.user_id = id;
  u.is_admin = admin;
  u.status = status;
  return u;
}

// The account is the state's own if set, otherwise the roster entry of the own user, where 0
// counts as none: with 77 in the state and 30 in the roster the answer is 77. Admin and status
// come from the own user's entry in user_list and fall back to false and 0 without one.
TEST(StateSnapshot, OwnAccountAdminAndStatus) {
  struct Case {
    const char* name;
    Opt64 own_user, own_account;
    std::optional<std::uint64_t> roster_value;  // roster entry for user 3
    bool listed;                                // user 3 in user_list
    Opt64 account;
    bool admin;
    std::uint8_t status;
  } cases[] = {
      {"state's own account wins", 3u, 77u, 30u, true, 77u, true, 2},
      {"from the roster", 3u, std::nullopt, 30u, true, 30u, true, 2},
      {"roster maps to 0", 3u, std::nullopt, 0u, true, std::nullopt, true, 2},
      {"not in roster", 3u, std::nullopt, std::nullopt, true, std::nullopt, true, 2},
      {"own user absent from the list", 3u, std::nullopt, std::nullopt, false, std::nullopt, false, 0},
      {"no own user", std::nullopt, std::nullopt, 30u, true, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s.own_user = c.own_user;
    s.own_account = c.own_account;
    if (c.roster_value) s.roster_accounts_mut()[3] = *c.roster_value;
    // User 4 comes first with other values, so code that took the first entry instead of matching
    // the id would fail.
    s.user_list = {user(4, false, messages::UserStatus::Away)};
    if (c.listed) s.user_list.push_back(user(3, true, messages::UserStatus::Busy));
    const auto snap = s.snapshot();
    EXPECT_EQ(snap.own_account, c.account);
    EXPECT_EQ(snap.own_is_admin, c.admin);
    EXPECT_EQ(snap.own_status, c.status);
  }
}

// An entry counts only while the clock is before its stamp: at 10,000 the one ending at 10,001
// shows and the one ending at 10,000 is already gone. User 3 has plenty of time left but is the
// own user, so that name is skipped.
TEST(StateSnapshot, TypingSkipsOwnAndExpiredEntries) {
  FakeClock clock(10'000);
  State s(clock.clock());
  s.typing = {{1, {"Анна", 10'001}}, {2, {"Борис", 10'000}}, {3, {"Я", 20'000}}};
  s.own_user = 3;
  auto nicks = s.snapshot().typing_nicks;
  EXPECT_EQ(nicks, std::vector<std::string>{"Анна"});

  s.own_user.reset();  // every unexpired entry
  nicks = s.snapshot().typing_nicks;
  // Sorted because the test does not depend on the order in which snapshot() lists the names.
  std::sort(nicks.begin(), nicks.end());
  EXPECT_EQ(nicks, (std::vector<std::string>{"Анна", "Я"}));
}

// Nothing changes the state between the cases; only the clock moves. The age is therefore judged
// inside snapshot(), and the notice disappears at exactly 15,000 ms, with 14,999 still showing it.
TEST(StateSnapshot, NoticeShownFor15Seconds) {
  FakeClock clock(2'000'000);
  State s(clock.clock());
  tal_test::fill_tree(s);
  const std::string text = s.channel_gone("Общий");
  struct Case {
    std::uint64_t after;
    bool shown;
  } cases[] = {{0, true}, {14'999, true}, {15'000, false}, {60'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    clock.set(2'000'000 + c.after);
    const auto snap = s.snapshot();
    EXPECT_EQ(snap.notice, c.shown ? std::optional<std::string>(text) : std::nullopt);
  }
}

// A label appears only while the user is not where they want to be. Any room of the wanted channel
// counts as being there, so wanting room 50 while in room 51 gives none. A listed channel must
// match by name too: channel 5 under a new name brings the label back, whereas channel 9, absent
// from the list, is accepted by its id.
TEST(StateSnapshot, DesiredLabel) {
  struct Case {
    const char* name;
    std::optional<state::DesiredChannel> want;
    std::optional<std::uint32_t> current;
    bool rename_5;  // channel 5 listed under another name
    std::optional<std::string> label;
  } cases[] = {
      {"nothing desired", std::nullopt, 7u, false, std::nullopt},
      {"room of a channel, elsewhere", desired("Общий", 5, std::nullopt, 50u, "Комната А"), 7u, false,
       "Общий \u203A Комната А"},
      {"channel, nowhere", desired("Общий", 5), std::nullopt, false, "Общий"},
      {"in the channel", desired("Общий", 5, std::nullopt, 50u, "Комната А"), 5u, false, std::nullopt},
      {"in another room of it", desired("Общий", 5, std::nullopt, 50u, "Комната А"), 51u, false, std::nullopt},
      {"in it but renamed", desired("Общий", 5), 5u, true, "Общий"},
      {"in it and not listed", desired("Пропал", 9), 9u, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    tal_test::fill_tree(s);
    // This relies on fill_tree placing channel 5 second in the list.
    if (c.rename_5) s.channel_list[1].name = "Новое";
    s.desired = c.want;
    s.current_channel = c.current;
    EXPECT_EQ(s.snapshot().desired_label, c.label);
  }
}

// The proxy shows in its own channel and in that channel's rooms, but not in the lobby, even when
// its channel number matches. Once orphaned it lasts 600,000 ms: at 1,000,000 a stamp of 400,001
// is 599,999 ms old and visible, and 400,000 is not. In the last case a plain sum of stamp and
// limit would wrap round to 599,994 and look long past.
TEST(StateSnapshot, ChannelProxyVisibility) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> current;
    std::uint32_t proxy_channel;
    Opt64 orphaned_at;
    std::uint64_t now;
    bool visible;
  } cases[] = {
      {"current real channel", 5u, 5, std::nullopt, 1'000'000, true},
      {"from its room", 50u, 5, std::nullopt, 1'000'000, true},
      {"lobby", 1u, 1, std::nullopt, 1'000'000, false},
      {"another channel", 7u, 5, std::nullopt, 1'000'000, false},
      {"orphaned 599,999 ms ago", 5u, 5, 400'001u, 1'000'000, true},
      {"orphaned 600,000 ms ago", 5u, 5, 400'000u, 1'000'000, false},
      {"orphan time near the top saturates", 5u, 5, UINT64_MAX - 5, UINT64_MAX - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(c.now);
    State s(clock.clock());
    tal_test::fill_tree(s);
    s.current_channel = c.current;
    s.channel_proxy = state::ChannelProxyState{{}, c.proxy_channel, true};
    s.channel_proxy->cfg.host = "proxy.test";
    s.proxy_orphaned_ms = c.orphaned_at;
    const auto snap = s.snapshot();
    // An ASSERT rather than an EXPECT, because the dereference below needs a value.
    ASSERT_EQ(snap.channel_proxy.has_value(), c.visible);
    if (c.visible) {
      EXPECT_EQ(*snap.channel_proxy, *s.channel_proxy);
    }
  }
}

// Themes are stored by channel, so room 51 has no entry of its own and takes the 3 of its parent,
// channel 5. With no current channel the theme is 0.
TEST(StateSnapshot, CurrentThemeOfRoomIsParents) {
  State s;
  tal_test::fill_tree(s);
  s.channel_themes = {{5, 3}};
  s.current_channel = 51;
  EXPECT_EQ(s.snapshot().current_theme, 3);
  s.current_channel.reset();
  EXPECT_EQ(s.snapshot().current_theme, 0);
}

TEST(StateSnapshot, CommentsOnlyWhenAThreadIsOpen) {
  State s;
  // A thread id without a comment box does not count as open, so the snapshot reports 0 instead of
  // 99.
  s.comments_for = 99;
  EXPECT_FALSE(s.snapshot().comments);
  EXPECT_EQ(s.snapshot().comments_for, 0u);
  s.comments = state::SharedBox<state::LineList>();
  s.comments->make_mut().push_back(state::share_line(tal_test::text_line(5)));
  const auto snap = s.snapshot();
  ASSERT_TRUE(snap.comments);
  EXPECT_EQ(snap.comments_for, 99u);
  // The snapshot shares the comment box instead of copying the lines, which keeps taking a
  // snapshot cheap for a long thread.
  EXPECT_TRUE(snap.comments->same_box(*s.comments));
}

TEST(StateSnapshot, HeldSnapshotKeepsItsLinesAfterAChange) {
  auto cell = state::make_shared_state();
  cell->change({}, [](State& s) { s.append_line(tal_test::text_line(1, "первое")); });
  // While this snapshot is held, the next change finds the line and meta boxes shared and must
  // write to fresh ones. Writing in place would make a second line appear in a snapshot already
  // handed out.
  const auto first = cell->read([](const State& s) { return s.snapshot(); });
  cell->change({}, [](State& s) {
    s.append_line(tal_test::text_line(2, "второе"));
    s.msg_meta_mut()[1] = messages::MsgMeta{{}, 3};
  });
  const auto second = cell->read([](const State& s) { return s.snapshot(); });
  ASSERT_EQ(first.lines->size(), 1u);
  EXPECT_EQ(first.lines->front()->body, "первое");
  EXPECT_TRUE(first.msg_meta->empty());
  ASSERT_EQ(second.lines->size(), 2u);
  EXPECT_EQ(second.lines->back()->body, "второе");
  EXPECT_EQ(second.msg_meta->at(1).comment_count, 3u);
}

TEST(SnapshotCache, RebuildsOnlyWhenRevisionMoved) {
  auto cell = state::make_shared_state();
  state::SnapshotCache cache;

  auto frame = cache.begin_frame(*cell);
  // The snapshot is moved back into the cache, which is how the next begin_frame can return it
  // without a build.
  cache.end_frame(std::move(frame));
  frame = cache.begin_frame(*cell);  // no change in between
  EXPECT_EQ(cache.builds(), 1u);
  cache.end_frame(std::move(frame));

  cell->change({}, [](State& s) { s.append_line(tal_test::text_line(1)); });
  frame = cache.begin_frame(*cell);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(frame.lines->size(), 1u);
  // A change during the frame does not touch the frame's snapshot.
  cell->change({}, [](State& s) { s.append_line(tal_test::text_line(2)); });
  EXPECT_EQ(frame.lines->size(), 1u);
  cache.end_frame(std::move(frame));

  frame = cache.begin_frame(*cell);
  EXPECT_EQ(cache.builds(), 3u);
  EXPECT_EQ(frame.lines->size(), 2u);
  cache.end_frame(std::move(frame));

  // A write that does not move the revision is not seen until the next change.
  cell->change_quietly([](State& s) { s.dm_open = 5; s.self_muted = true; });
  // The quiet write set self_muted, yet the frame still shows false: the cache compares revisions,
  // not contents. Code that needs a write to reach the screen has to use change().
  frame = cache.begin_frame(*cell);
  EXPECT_EQ(cache.builds(), 3u);
  EXPECT_FALSE(frame.self_muted);
  cache.end_frame(std::move(frame));
}

}  // namespace
