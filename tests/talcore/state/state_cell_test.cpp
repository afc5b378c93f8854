/*
 * Checks the rules for reaching a State held in a shared cell: a body runs under the cell's lock,
 * and the way in decides whether the revision rises and a repaint is asked for. read() and take()
 * leave the revision alone, change_quietly() writes without raising it, change_without_repaint()
 * raises it silently, and change() raises it and then calls the hook with the lock released. An
 * exception that leaves a change body makes the cell refuse later reads, changes and frames. Each
 * test makes its own cell, so no state carries over between them.
 */
#include "state/shared/snapshot.h"
#include "state/shared/state_cell.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "state_fixture.h"

namespace {

using state::RepaintHook;
using state::State;

TEST(StateChange, RaisesRevisionThenCallsHookOutsideTheLock) {
  auto cell = state::make_shared_state();
  std::vector<std::string> events;
  RepaintHook hook([&] {
    events.push_back(cell->held_by_this_thread() ? "hook under lock" : "hook");
    // The real hook takes the lock itself; this would deadlock under it.
    events.push_back("revision " + std::to_string(cell->read([](const State& s) { return s.revision(); })));
  });
  // A new State lists no channel 99, so the body returns false and change() passes that on. The
  // revision still goes from 0 to 1 and the hook still runs: both follow the call, not its
  // outcome.
  const bool result = cell->change(hook, [&](State& s) {
    events.push_back(cell->held_by_this_thread() ? "body under lock" : "body");
    return s.set_desired_channel(99, std::nullopt);
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(events, (std::vector<std::string>{"body under lock", "hook", "revision 1"}));
  EXPECT_FALSE(cell->held_by_this_thread());
}

TEST(StateChange, QuietWritesLeaveRevisionAlone) {
  auto cell = state::make_shared_state();
  int hooks = 0;
  RepaintHook hook([&] { ++hooks; });
  cell->change_without_repaint([](State& s) { s.board_open = true; });
  EXPECT_EQ(hooks, 0);
  cell->change_quietly([](State& s) { s.quality_applied = 3; });
  cell->change(hook, [](State&) {});
  EXPECT_EQ(hooks, 1);
  // Of the three writes, change_without_repaint() and the empty change() add one each and
  // change_quietly() adds none, which gives 2.
  EXPECT_EQ(cell->read([](const State& s) { return s.revision(); }), 2u);
}

// A read body is handed the State as const: one that asks for a mutable
// State does not compile, and a generic one sees const.
template <class F>
concept ReadableWith = requires(state::SharedState& cell, F body) { cell.read(body); };
static_assert(ReadableWith<decltype([](const State& s) { return s.board_open; })>,
              "a body taking const State& must be accepted by read()");
// The mismatch has to show in the declaration of read(). A requires-expression turns only such an
// error into false; an error inside the function's body would stop the build instead.
static_assert(!ReadableWith<decltype([](State& s) { s.board_open = true; })>,
              "read() must not hand out a mutable State");

TEST(StateAccess, ReadSeesConstState) {
  auto cell = state::make_shared_state();
  // An empty hook is accepted, so setup code can change the State without supplying a repaint.
  cell->change({}, [](State& s) { s.board_open = true; });
  const bool open = cell->read([&](auto& s) {
    // A generic body compiles with either kind of State, so only a check inside it can tell which
    // it got. The reference is stripped first because is_const is false for any reference type.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(s)>>, "read() handed out a mutable State");
    EXPECT_TRUE(cell->held_by_this_thread());
    return s.board_open;
  });
  EXPECT_TRUE(open);
  EXPECT_FALSE(cell->held_by_this_thread());
}

// Each way in, from the same starting point: how far it moves the revision
// and how many repaints it asks for.
TEST(StateAccess, OnlyChangesMoveTheRevision) {
  struct Case {
    const char* name;
    std::function<void(state::SharedState&, const RepaintHook&)> op;
    std::uint64_t revision_step;
    int repaints;
  };
  const std::vector<Case> cases = {
      {"read", [](auto& c, auto&) { (void)c.read([](const State& s) { return s.board_open; }); }, 0, 0},
      {"take", [](auto& c, auto&) { (void)c.take(&State::join_denied); }, 0, 0},
      {"change_quietly", [](auto& c, auto&) { c.change_quietly([](State& s) { s.quality_applied = 3; }); }, 0, 0},
      {"change_without_repaint", [](auto& c, auto&) { c.change_without_repaint([](State& s) { s.board_open = true; }); }, 1, 0},
      {"change", [](auto& c, auto& hook) { c.change(hook, [](State& s) { s.board_open = true; }); }, 1, 1},
      {"change with no effect", [](auto& c, auto& hook) { c.change(hook, [](State&) {}); }, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = state::make_shared_state();
    int repaints = 0;
    RepaintHook hook([&] { ++repaints; });
    // Fills join_denied so that the "take" row removes a real value and still has to leave the
    // revision alone. This change raises the revision itself, hence the rows state a step from the
    // value read next, not an absolute number.
    cell->change({}, [](State& s) { s.join_denied = state::JoinDenied{4, "нет"}; });
    const auto before = cell->read([](const State& s) { return s.revision(); });
    c.op(*cell, hook);
    EXPECT_EQ(cell->read([](const State& s) { return s.revision(); }), before + c.revision_step);
    EXPECT_EQ(repaints, c.repaints);
  }
}

TEST(StateAccess, TakeHandsOverOnceAndLeavesItEmpty) {
  auto cell = state::make_shared_state();
  cell->change({}, [](State& s) {
    s.join_denied = state::JoinDenied{4, "канал закрыт"};
    s.quality_wanted[7] = state::VideoWish{720, 2, 1, 0, 1'000};
  });
  // take() works through a member pointer and leaves the member empty: nullopt for this optional,
  // an empty map for quality_wanted below.
  EXPECT_EQ(cell->take(&State::join_denied), (state::JoinDenied{4, "канал закрыт"}));
  EXPECT_FALSE(cell->read([](const State& s) { return s.join_denied.has_value(); }));
  EXPECT_EQ(cell->take(&State::join_denied), std::nullopt);  // taken once only

  const auto wishes = cell->take(&State::quality_wanted);
  ASSERT_EQ(wishes.size(), 1u);
  EXPECT_EQ(wishes.at(7).max_dim, 720u);
  EXPECT_TRUE(cell->read([](const State& s) { return s.quality_wanted.empty(); }));
}

TEST(StateChange, FailedChangePoisonsTheLock) {
  auto cell = state::make_shared_state();
  int hooks = 0;
  RepaintHook hook([&] { ++hooks; });
  EXPECT_THROW(cell->change(hook, [](State& s) {
    // The write happens before the throw, so the State is left half changed. That is why later
    // calls must be refused, even though the lock itself has been released.
    s.board_open = true;
    throw std::runtime_error("fault inside a change");
  }),
               std::runtime_error);
  EXPECT_EQ(hooks, 0);
  EXPECT_FALSE(cell->held_by_this_thread());
  EXPECT_THROW(cell->read([](const State&) {}), state::StatePoisoned);
  EXPECT_THROW(cell->change(hook, [](State&) {}), state::StatePoisoned);
  state::SnapshotCache cache;
  // Drawing goes through the same check, so a frame cannot be built from the half-changed State.
  EXPECT_THROW((void)cache.begin_frame(*cell), state::StatePoisoned);
}

TEST(StateChange, ExceptionCaughtInsideTheBodyDoesNotPoison) {
  auto cell = state::make_shared_state();
  // Only an exception that escapes the body counts as a failed change; one handled within it
  // leaves the cell usable.
  cell->change({}, [](State&) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  });
  EXPECT_NO_THROW(cell->read([](const State&) {}));
}

TEST(RepaintHook, RepaintsCurrentViewportThenEachOpenTile) {
  auto cell = state::make_shared_state();
  cell->change_quietly([](State& s) { s.overlay_tiles = {11, 12}; });
  std::vector<std::string> calls;
  auto hook = state::make_repaint_hook(
      cell, [&] { calls.push_back("current"); },
      [&](std::uint64_t sender) {
        calls.push_back((cell->held_by_this_thread() ? "locked tile " : "tile ") + std::to_string(sender));
      });
  // Tile 13 is added by the very change that triggers the hook, yet it is repainted too. The hook
  // must therefore read the tile list after the change, not when it is made.
  cell->change(hook, [](State& s) { s.overlay_tiles.push_back(13); });
  EXPECT_EQ(calls, (std::vector<std::string>{"current", "tile 11", "tile 12", "tile 13"}));

  RepaintHook copy = hook;  // copies share the callable
  calls.clear();
  copy();
  EXPECT_EQ(calls.size(), 4u);
}

}  // namespace
