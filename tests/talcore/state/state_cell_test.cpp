#include "state/snapshot.h"
#include "state/state_cell.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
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
    events.push_back("revision " + std::to_string(cell->with_lock([](State& s) { return s.revision; })));
  });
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
  cell->with_lock([](State& s) { s.quality_applied = 3; });
  cell->change(hook, [](State&) {});
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(cell->with_lock([](State& s) { return s.revision; }), 2u);
}

TEST(StateChange, FailedChangePoisonsTheLock) {
  auto cell = state::make_shared_state();
  int hooks = 0;
  RepaintHook hook([&] { ++hooks; });
  EXPECT_THROW(cell->change(hook, [](State& s) {
    s.board_open = true;
    throw std::runtime_error("fault inside a change");
  }),
               std::runtime_error);
  EXPECT_EQ(hooks, 0);
  EXPECT_FALSE(cell->held_by_this_thread());
  EXPECT_THROW(cell->with_lock([](State&) {}), state::StatePoisoned);
  EXPECT_THROW(cell->change(hook, [](State&) {}), state::StatePoisoned);
  state::SnapshotCache cache;
  EXPECT_THROW((void)cache.begin_frame(*cell), state::StatePoisoned);
}

TEST(StateChange, ExceptionCaughtInsideTheBodyDoesNotPoison) {
  auto cell = state::make_shared_state();
  cell->change({}, [](State&) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  });
  EXPECT_NO_THROW(cell->with_lock([](State&) {}));
}

TEST(RepaintHook, RepaintsCurrentViewportThenEachOpenTile) {
  auto cell = state::make_shared_state();
  cell->with_lock([](State& s) { s.overlay_tiles = {11, 12}; });
  std::vector<std::string> calls;
  auto hook = state::make_repaint_hook(
      cell, [&] { calls.push_back("current"); },
      [&](std::uint64_t sender) {
        calls.push_back((cell->held_by_this_thread() ? "locked tile " : "tile ") + std::to_string(sender));
      });
  cell->change(hook, [](State& s) { s.overlay_tiles.push_back(13); });
  EXPECT_EQ(calls, (std::vector<std::string>{"current", "tile 11", "tile 12", "tile 13"}));

  RepaintHook copy = hook;  // copies share the callable
  calls.clear();
  copy();
  EXPECT_EQ(calls.size(), 4u);
}

}  // namespace
