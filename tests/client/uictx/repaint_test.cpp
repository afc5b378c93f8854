/*
 * Checks the scheduler that tells a loop how long it may sleep and which viewport is due for a
 * repaint. Most tests give it a clock moved by hand and a wake counter, so delays are exact and
 * nothing really waits. A request sets a due time for one viewport, wait_timeout reports the delay
 * that remains, and take_due clears a request once its time has come.
 */
#include "uictx/repaint.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The callbacks capture this, so a Rig must stay where it was built. The clock and counter are
// declared before the scheduler so that they are initialised before it could call back.
struct Rig {
  double now = 100.0;
  int wakes = 0;
  uictx::RepaintScheduler s{[this] { ++wakes; }, [this] { return now; }};
};

TEST(RepaintScheduler, IdleMeansNoTimeoutAtAll) {
  Rig r;
  EXPECT_FALSE(r.s.wait_timeout().has_value());
  EXPECT_FALSE(r.s.take_due(uictx::kMainViewport));
}

TEST(RepaintScheduler, KeepsTheEarliestRequestAndWakesOnlyForAnEarlierOne) {
  Rig r;
  r.s.request_repaint_after(uictx::kMainViewport, 0.250);
  EXPECT_EQ(r.wakes, 1);
  r.s.request_repaint_after(uictx::kMainViewport, 0.500);  // later: kept 0.250, no wake
  EXPECT_EQ(r.wakes, 1);
  EXPECT_NEAR(*r.s.wait_timeout(), 0.250, 1e-9);
  r.s.request_repaint_after(uictx::kMainViewport, 0.033);
  EXPECT_EQ(r.wakes, 2);
  EXPECT_NEAR(*r.s.wait_timeout(), 0.033, 1e-9);
  EXPECT_FALSE(r.s.take_due(uictx::kMainViewport));
  r.now += 0.033;
  EXPECT_TRUE(r.s.take_due(uictx::kMainViewport));
  EXPECT_FALSE(r.s.take_due(uictx::kMainViewport));  // taken once
  EXPECT_FALSE(r.s.wait_timeout().has_value());
}

TEST(RepaintScheduler, ViewportsAreIndependent) {
  Rig r;
  const auto tile = uictx::overlay_tile_viewport(5);
  r.s.request_repaint(tile);
  r.s.request_repaint_after(uictx::kMainViewport, 1.0);
  EXPECT_TRUE(r.s.take_due(tile));
  EXPECT_FALSE(r.s.take_due(uictx::kMainViewport));
  r.s.forget(uictx::kMainViewport);
  EXPECT_FALSE(r.s.wait_timeout().has_value());
  EXPECT_NE(uictx::overlay_tile_viewport(5), uictx::overlay_tile_viewport(9));
  EXPECT_NE(uictx::overlay_tile_viewport(5), uictx::kMainViewport);
}

TEST(RepaintScheduler, RequestsFromOtherThreadsAreSafe) {
  // Atomic because the wake callback may run on any of the requesting threads.
  std::atomic<int> wakes{0};
  uictx::RepaintScheduler s([&] { ++wakes; });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) s.request_repaint(uictx::overlay_tile_viewport(static_cast<std::uint64_t>(t)));
    });
  for (auto& t : ts) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(s.take_due(uictx::overlay_tile_viewport(static_cast<std::uint64_t>(t))));
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace

namespace {

// A zoom change repaints every window: the main one even before the loop
// asked about it, the others the loop polls, not those it forgot.
TEST(RepaintScheduler, EveryViewportTheLoopPollsIsRepaintedAndAForgottenOneIsNot) {
  Rig r;
  const auto tile = uictx::overlay_tile_viewport(7), board = uictx::named_viewport("board");
  // Asking is enough to make a viewport known: take_due returns false here, yet tile is later
  // repainted because of this call.
  for (auto id : {tile, board}) EXPECT_FALSE(r.s.take_due(id));
  r.s.forget(board);
  r.s.request_repaint_every_viewport();
  EXPECT_TRUE(r.s.take_due(uictx::kMainViewport));
  EXPECT_TRUE(r.s.take_due(tile));
  EXPECT_FALSE(r.s.take_due(board));
}

}  // namespace
