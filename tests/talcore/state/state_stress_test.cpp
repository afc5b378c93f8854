// Two writers make 10,000 changes each through the change protocol while a
// reader snapshots whenever the revision moved, as the frame loop does. Built
// under ThreadSanitizer (-DTAL_TSAN=ON) this is the data-race check of the
// lock, the copy-on-write boxes and the hook; in every build it checks that a
// held snapshot never changes and that the hook never runs under the lock.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "state/shared/snapshot.h"
#include "state/shared/state_cell.h"
#include "state_fixture.h"

namespace {

using state::State;
using state::StateSnapshot;

constexpr int kChangesPerWriter = 10'000;

// Everything the writers touch, folded into one number.
std::uint64_t fingerprint(const StateSnapshot& snap) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(snap.lines->size());
  for (const auto& line : *snap.lines) {
    mix(line->ts);
    for (char c : line->body) mix(static_cast<unsigned char>(c));
  }
  mix(snap.msg_meta->size());
  for (const auto& [ts, meta] : *snap.msg_meta) mix(ts ^ meta.comment_count);
  mix(snap.private_chats->size());
  for (const auto& [who, lines] : *snap.private_chats) mix(who * 1000 + lines->size());
  mix(snap.members->size());
  for (const auto& [ch, list] : *snap.members) mix(ch * 1000 + list.size());
  mix(snap.roster_accounts->size());
  mix(snap.user_list.size());
  return h;
}

TEST(StateStress, TwoWritersAndASnapshottingReader) {
  auto cell = state::make_shared_state();
  std::atomic<int> hook_calls{0}, hook_under_lock{0};
  auto hook = state::make_repaint_hook(
      cell,
      [&] {
        ++hook_calls;
        if (cell->held_by_this_thread()) ++hook_under_lock;
      },
      [&](std::uint64_t) {
        if (cell->held_by_this_thread()) ++hook_under_lock;
      });
  cell->change_quietly([](State& s) { s.overlay_tiles = {1}; });

  std::uint64_t next_ts = 0;  // only touched under the lock
  auto writer = [&](int who) {
    for (int i = 0; i < kChangesPerWriter; ++i) {
      cell->change(hook, [&](State& s) {
        const std::uint64_t ts = ++next_ts;
        s.append_line(tal_test::text_line(ts, "w" + std::to_string(who) + ":" + std::to_string(i)));
        if (i % 3 == 0) s.msg_meta_mut()[ts] = messages::MsgMeta{{}, static_cast<std::uint32_t>(i)};
        if (i % 5 == 0) s.push_private(static_cast<std::uint64_t>(i % 7), state::PrivateLine{"x", ts, who == 0});
        if (who == 1 && i % 11 == 0) s.channel_members_mut()[static_cast<std::uint32_t>(i % 4)].push_back({});
        if (who == 1 && i % 13 == 0) s.roster_accounts_mut()[ts] = ts;
        if (who == 0 && i % 17 == 0) s.user_list.push_back(messages::UserInfo{});
        if (who == 1 && i % 2'500 == 2'499) s.reset_after_disconnect();
      });
    }
  };

  std::atomic<int> writers_left{2};
  std::thread w0([&] { writer(0); --writers_left; });
  std::thread w1([&] { writer(1); --writers_left; });

  struct Held {
    StateSnapshot snap;
    std::uint64_t print;
  };
  std::array<std::optional<Held>, 16> held;
  std::size_t slot = 0;
  std::uint64_t seen = UINT64_MAX, snapshots = 0;
  int changed_snapshots = 0;
  for (;;) {
    const bool finished = writers_left.load() == 0;
    std::optional<StateSnapshot> fresh;
    cell->read([&](const State& s) {
      if (s.revision() != seen) {
        seen = s.revision();
        fresh = s.snapshot();
      }
    });
    for (const auto& h : held)
      if (h && fingerprint(h->snap) != h->print) ++changed_snapshots;
    if (fresh) {
      ++snapshots;
      const std::uint64_t print = fingerprint(*fresh);
      held[slot++ % held.size()] = Held{std::move(*fresh), print};
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  w0.join();
  w1.join();

  EXPECT_EQ(changed_snapshots, 0);
  EXPECT_EQ(hook_under_lock.load(), 0);
  EXPECT_EQ(hook_calls.load(), 2 * kChangesPerWriter);
  EXPECT_GT(snapshots, 1u);
  cell->read([&](const State& s) {
    EXPECT_EQ(s.revision(), 2u * kChangesPerWriter);
    EXPECT_EQ(seen, s.revision());  // the last snapshot saw the last change
    EXPECT_LE(s.lines->size(), state::kMaxLines);
    EXPECT_TRUE(std::is_sorted(s.lines->begin(), s.lines->end(),
                               [](const auto& a, const auto& b) { return a->ts < b->ts; }));
    for (const auto& [who, lines] : *s.private_chats) EXPECT_LE(lines->size(), state::kMaxPrivateLines);
  });
}

}  // namespace
