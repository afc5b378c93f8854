#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "runtime/io_executor.h"
#include "runtime/manual_asio_clock.h"

namespace runtime {
namespace {

using namespace std::chrono_literals;

struct Counter final : Waker {
  int n = 0;
  void wake() override { ++n; }
};

TEST(ManualClock, MonotonicAndWallMoveTogetherOnAdvanceAndApartOnSetWall) {
  ManualClock c;
  MonoTime m0 = c.mono_now();
  std::uint64_t w0 = wall_ms(c.wall());
  c.advance(1500ms);
  EXPECT_EQ(c.mono().now() - m0, 1500ms);
  EXPECT_EQ(wall_ms(c.wall()), w0 + 1500);
  c.set_wall(WallTime{} + 42s);
  EXPECT_EQ(wall_ms(c.wall()), 42'000u);
  EXPECT_EQ(c.mono().now() - m0, 1500ms);  // the wall jump leaves it alone
  c.set_wall(WallTime{} - 1s);
  EXPECT_EQ(wall_ms(c.wall()), 0u);
}

TEST(ManualClock, AlarmFiresOncePerArmAtItsDeadline) {
  asio::io_context io;
  ManualClock c;
  auto w = std::make_shared<Counter>();
  auto alarm = c.mono().make_alarm(w, IoExecutor{io.get_executor()});
  alarm->arm(c.mono_now() + 3s);
  c.advance(2999ms);
  EXPECT_EQ(w->n, 0);
  c.advance(1ms);
  EXPECT_EQ(w->n, 1);
  c.advance(10s);
  EXPECT_EQ(w->n, 1);
  alarm->arm(c.mono_now() - 1s);  // already passed: at once
  EXPECT_EQ(w->n, 2);
  alarm->arm(c.mono_now() + 1s);
  alarm->disarm();
  c.advance(5s);
  EXPECT_EQ(w->n, 2);
  alarm.reset();
  EXPECT_EQ(c.armed_alarms(), 0u);
}

TEST(ManualClock, AsioTimerRunsInVirtualTime) {
  asio::io_context io;
  ManualClock c;
  ManualAsioClock::install(&c);
  ManualTimer timer(io);
  timer.expires_after(10min);
  bool fired = false;
  timer.async_wait([&](std::error_code ec) { fired = !ec; });
  io.poll();
  EXPECT_FALSE(fired);
  c.advance(10min - 1ms);
  io.poll();
  EXPECT_FALSE(fired);
  c.advance(1ms);
  io.poll();
  EXPECT_TRUE(fired);
  ManualAsioClock::install(nullptr);
}

}  // namespace
}  // namespace runtime
