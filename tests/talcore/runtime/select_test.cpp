#include "runtime/select.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace runtime {
namespace {

using namespace std::chrono_literals;

// Runs `task` on `io` to completion; the bound only guards against a hang
// (a lost wakeup would park the task forever), it measures nothing.
void run_bounded(asio::io_context& io, asio::awaitable<void> task, bool& done) {
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run_for(30s);
}

TEST(Select, NoLostWakeupsUnderConcurrentPushes) {
  constexpr int kChannels = 3;
  constexpr int kThreadsPerChannel = 2;
  constexpr int kPerThread = 3000;
  asio::io_context io;
  std::vector<Receiver<int>> rxs;
  std::vector<std::thread> producers;
  {
    std::vector<Sender<int>> txs;
    for (int c = 0; c < kChannels; ++c) {
      auto [tx, rx] = make_unbounded_channel<int>();
      txs.push_back(std::move(tx));
      rxs.push_back(std::move(rx));
    }
    for (int c = 0; c < kChannels; ++c)
      for (int t = 0; t < kThreadsPerChannel; ++t)
        producers.emplace_back([t, s = txs[c]] {
          for (int i = 0; i < kPerThread; ++i) {
            s.send(t * kPerThread + i);
            if (i % 97 == 0) std::this_thread::yield();
          }
        });
  }  // the producers hold the only senders now
  std::array<int, kChannels> got{};
  std::array<std::array<int, kThreadsPerChannel>, kChannels> last{};
  for (auto& l : last) l.fill(-1);
  int closed = 0;
  bool done = false;
  run_bounded(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, steady_clock(), 7);
        for (auto& rx : rxs) sel.add(rx);
        for (;;) {
          std::size_t k = co_await sel.next();
          if (k == Select::npos) break;
          auto r = rxs[k].try_recv();
          if (r.state == RecvState::Closed) {
            ++closed;
            continue;
          }
          // A ready source must hold what it promised.
          EXPECT_EQ(r.state, RecvState::Item);
          if (!r) continue;
          int t = *r.value / kPerThread;
          EXPECT_GT(*r.value, last[k][t]);
          last[k][t] = *r.value;
          ++got[k];
        }
      }(),
      done);
  for (auto& p : producers) p.join();
  ASSERT_TRUE(done) << "select never finished: a wakeup was lost";
  EXPECT_EQ(closed, kChannels);
  for (int c = 0; c < kChannels; ++c) EXPECT_EQ(got[c], kThreadsPerChannel * kPerThread) << "channel " << c;
}

TEST(Select, PingPongAcrossThreadsNeverLosesTheOnlyWake) {
  // One item in flight at a time: the producer waits for the ack before the
  // next send, so a single lost wake parks both sides for good.
  constexpr int kRounds = 20000;
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [ack_tx, ack_rx] = make_unbounded_channel<int>();
  auto [idle_tx, idle_rx] = make_unbounded_channel<int>();  // a second, silent source
  std::thread producer([s = std::move(tx), a = std::move(ack_rx)]() mutable {
    for (int i = 0; i < kRounds; ++i) {
      s.send(i);
      if (!a.recv()) return;
    }
  });
  int received = 0;
  bool done = false;
  run_bounded(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, steady_clock(), 11);
        sel.add(rx);
        sel.add(idle_rx);
        for (;;) {
          std::size_t k = co_await sel.next();
          if (k != 0) continue;
          auto r = rx.try_recv();
          if (r.state == RecvState::Closed) break;
          EXPECT_EQ(*r.value, received);
          ++received;
          ack_tx.send(received);
        }
      }(),
      done);
  ack_tx.reset();  // frees a producer parked by a lost wake
  producer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(received, kRounds);
}

TEST(Select, RandomStartSpreadsPicksEvenlyOverReadySources) {
  asio::io_context io;
  constexpr int kSources = 3;
  constexpr int kRounds = 3000;
  std::vector<Sender<int>> txs;
  std::vector<Receiver<int>> rxs;
  for (int c = 0; c < kSources; ++c) {
    auto [tx, rx] = make_unbounded_channel<int>();
    for (int i = 0; i < kRounds; ++i) tx.send(i);  // every source stays ready
    txs.push_back(std::move(tx));
    rxs.push_back(std::move(rx));
  }
  Select sel(io.get_executor(), steady_clock(), 12345);
  for (auto& rx : rxs) sel.add(rx);
  std::array<int, kSources> picks{};
  for (int i = 0; i < kRounds; ++i) {
    auto k = sel.poll_once();
    ASSERT_TRUE(k.has_value());
    ASSERT_TRUE(rxs[*k].try_recv());
    ++picks[*k];
  }
  // Expected 1000 each, standard deviation about 26.
  for (int c = 0; c < kSources; ++c) {
    EXPECT_GT(picks[c], 850) << c;
    EXPECT_LT(picks[c], 1150) << c;
  }
}

TEST(Select, BusySourceDoesNotStarveAQuietOne) {
  asio::io_context io;
  auto [busy_tx, busy_rx] = make_unbounded_channel<int>();
  auto [quiet_tx, quiet_rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 100; ++i) busy_tx.send(i);
  quiet_tx.send(1);
  // With a first-source-wins order the quiet one would wait for all 100.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    Select sel(io.get_executor(), steady_clock(), seed);
    sel.add(busy_rx);
    sel.add(quiet_rx);
    int k0 = static_cast<int>(*sel.poll_once());
    int rounds = 1;
    int first_quiet = k0 == 1 ? 1 : 0;
    for (; first_quiet == 0 && rounds < 64; ++rounds)
      if (*sel.poll_once() == 1) first_quiet = rounds + 1;
    EXPECT_GT(first_quiet, 0) << "seed " << seed;
  }
}

TEST(Select, SameSeedSameOrderDifferentSeedOtherOrder) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [tx2, rx2] = make_unbounded_channel<int>();
  auto [tx3, rx3] = make_unbounded_channel<int>();
  tx.send(0), tx2.send(0), tx3.send(0);  // all ready, never taken
  auto order = [&](std::uint64_t seed) {
    Select sel(io.get_executor(), steady_clock(), seed);
    sel.add(rx), sel.add(rx2), sel.add(rx3);
    std::vector<std::size_t> v;
    for (int i = 0; i < 32; ++i) v.push_back(*sel.poll_once());
    return v;
  };
  EXPECT_EQ(order(99), order(99));
  EXPECT_NE(order(99), order(100));
}

// A source that counts how often it is asked.
struct CountingSource final : SelectSource {
  Readiness state = Readiness::Pending;
  mutable int polls = 0;
  Readiness readiness() const override {
    ++polls;
    return state;
  }
  void attach(std::shared_ptr<Waker>) override {}
};

TEST(Select, ClosedSourceIsReportedOnceAndNeverPolledAgain) {
  asio::io_context io;
  ManualClock clock;
  auto dead = std::make_shared<CountingSource>();
  dead->state = Readiness::Closed;
  auto [tx, rx] = make_unbounded_channel<int>();
  Select sel(io.get_executor(), clock.mono(), 3);
  std::size_t d = sel.add(dead);
  std::size_t live = sel.add(rx);
  std::size_t k = sel.poll_once().value();
  EXPECT_EQ(k, d);
  EXPECT_TRUE(sel.dropped(d));
  int polls_at_drop = dead->polls;
  tx.send(5);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sel.poll_once(), live);
  EXPECT_EQ(dead->polls, polls_at_drop);
  // Enabling a dropped source does not bring it back.
  sel.set_enabled(d, true);
  rx.try_recv();
  EXPECT_EQ(sel.poll_once(), std::nullopt);
  EXPECT_EQ(dead->polls, polls_at_drop);
}

TEST(Select, WaitEndsWithNposWhenEverySourceHasClosed) {
  asio::io_context io;
  ManualClock clock;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::vector<std::size_t> seen;
  bool done = false;
  run_bounded(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, clock.mono(), 1);
        sel.add(rx);
        sel.add_deadline();  // never set: cannot fire
        tx.reset();
        seen.push_back(co_await sel.next());
        seen.push_back(co_await sel.next());
      }(),
      done);
  ASSERT_TRUE(done);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, Select::npos}));
}

TEST(Select, DisabledSourceIsSkipped) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [tx2, rx2] = make_unbounded_channel<int>();
  tx.send(1), tx2.send(2);
  Select sel(io.get_executor(), steady_clock(), 5);
  sel.add(rx), sel.add(rx2);
  sel.set_enabled(0, false);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sel.poll_once(), 1u);
  sel.set_enabled(1, false);
  EXPECT_EQ(sel.poll_once(), std::nullopt);
}

TEST(Select, DeadlinesFireInVirtualTimeWithoutSleeping) {
  asio::io_context io;
  ManualClock clock;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::vector<std::size_t> fired;
  MonoTime t0 = clock.mono_now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, clock.mono(), 9);
        sel.add(rx);
        std::size_t late = sel.add_deadline(t0 + 10s);
        std::size_t early = sel.add_deadline(t0 + 4s);
        for (int i = 0; i < 2; ++i) {
          std::size_t k = co_await sel.next();
          fired.push_back(k);
          sel.set_deadline(k, std::nullopt);
        }
        (void)late, (void)early;
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(clock.next_deadline(), t0 + 4s);
  clock.advance(4s - 1ms);
  io.poll();
  EXPECT_TRUE(fired.empty());
  clock.advance(1ms);
  io.poll();
  EXPECT_EQ(fired, (std::vector<std::size_t>{2}));
  EXPECT_EQ(clock.next_deadline(), t0 + 10s);
  clock.advance(6s);
  io.poll();
  EXPECT_EQ(fired, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(clock.armed_alarms(), 0u);
}

TEST(Select, ItemBeatsAPendingDeadlineAndTheDeadlineStillHolds) {
  asio::io_context io;
  ManualClock clock;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::vector<std::size_t> fired;
  MonoTime t0 = clock.mono_now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, clock.mono(), 2);
        sel.add(rx);
        sel.add_deadline(t0 + 5s);
        for (int i = 0; i < 2; ++i) {
          std::size_t k = co_await sel.next();
          fired.push_back(k);
          if (k == 0) rx.try_recv();
        }
      },
      asio::detached);
  io.poll();
  clock.advance(2s);
  tx.send(1);  // from the test thread, as a producer would
  io.poll();
  EXPECT_EQ(fired, (std::vector<std::size_t>{0}));
  clock.advance(3s);
  io.poll();
  EXPECT_EQ(fired, (std::vector<std::size_t>{0, 1}));
}

TEST(Select, SleepUntilReturnsOnlyAtTheDeadline) {
  asio::io_context io;
  ManualClock clock;
  bool woke = false;
  MonoTime until = clock.mono_now() + 16s;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await sleep_until(clock.mono(), until);
        woke = true;
      },
      asio::detached);
  io.poll();
  clock.advance(15s);
  io.poll();
  EXPECT_FALSE(woke);
  clock.advance(1s);
  io.poll();
  EXPECT_TRUE(woke);
}

TEST(Select, RealClockDeadlineInThePastFiresAtOnce) {
  asio::io_context io;
  std::size_t got = 99;
  bool done = false;
  run_bounded(
      io,
      [&]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, steady_clock(), 4);
        sel.add_deadline(steady_clock().now() - 1s);
        got = co_await sel.next();
      }(),
      done);
  EXPECT_TRUE(done);
  EXPECT_EQ(got, 0u);
}

TEST(Doorbell, RingBeforeWaitIsKeptAndResetForgetsIt) {
  asio::io_context io;
  auto bellp = std::make_shared<Doorbell>(io.get_executor());
  Doorbell& bell = *bellp;
  bell.wake();
  EXPECT_TRUE(bell.rung());
  int woken = 0;
  bell.async_wait([&] { ++woken; });
  io.poll();
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(bell.rung());
  bell.wake();
  bell.reset();
  bell.async_wait([&] { ++woken; });
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 1);  // still waiting
  bell.wake();
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 2);
}

TEST(Doorbell, TaskParkedOnASilentBellEndsWithItsContext) {
  // Destroying the context destroys the parked task (and what it holds).
  auto held = std::make_shared<int>(1);
  {
    asio::io_context io;
    auto [tx, rx] = make_unbounded_channel<int>();
    asio::co_spawn(
        io,
        [&, keep = held]() -> asio::awaitable<void> {
          Select sel(co_await asio::this_coro::executor, steady_clock(), 1);
          sel.add(rx);
          co_await sel.next();
          (void)keep;
        },
        asio::detached);
    io.poll();
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Doorbell, PendingWaitKeepsTheContextRunningUntilRungFromAnotherThread) {
  asio::io_context io;
  auto bell = std::make_shared<Doorbell>(io.get_executor());
  std::atomic<bool> woken{false};
  bell->async_wait([&] { woken = true; });
  std::thread ringer([bell] { bell->wake(); });
  io.run_for(30s);  // returns as soon as the handler ran: no work left
  ringer.join();
  EXPECT_TRUE(woken);
}

// A sender task that must not block its thread waits for room in a
// select: the room source is pending while the channel is full, and the
// receiver's take wakes the waiting task, which then sends the rest.
TEST(Select, SenderWaitsForRoomAndIsWokenByTheTake) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  std::vector<int> took;
  std::atomic<int> sent{0};
  bool done = false;
  std::thread consumer;
  run_bounded(
      io,
      [&, s = tx]() -> asio::awaitable<void> {
        Select sel(co_await asio::this_coro::executor, steady_clock(), 3);
        sel.add(s.room());
        EXPECT_EQ(sel.poll_once(), std::optional<std::size_t>(0));  // empty: room
        EXPECT_EQ(s.try_send(0), SendResult::Ok);
        EXPECT_EQ(s.try_send(1), SendResult::Ok);
        EXPECT_EQ(s.try_send(2), SendResult::Full);
        EXPECT_EQ(sel.poll_once(), std::nullopt) << "a full channel offered room";
        sent = 2;
        consumer = std::thread([&rx, &took] {
          for (int k = 0; k < 6; ++k) {
            std::this_thread::sleep_for(5ms);  // the task parks on the bell meanwhile
            if (auto v = rx.recv()) took.push_back(*v);
          }
        });
        for (int i = 2; i < 6; ++i) {
          while (s.try_send(i) == SendResult::Full) EXPECT_EQ(co_await sel.next(), 0u);
          ++sent;
        }
      }(),
      done);
  ASSERT_TRUE(done);
  consumer.join();
  EXPECT_EQ(sent.load(), 6);
  EXPECT_EQ(took, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_GE(tx.dropped(), 1u) << "each refused try_send counts";
}

// The receiver's end makes the room ready (the send then reports Closed), so
// a waiting sender never waits for good.
TEST(Select, RoomIsReadyOnceTheReceiverIsGone) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendResult::Ok);
  Select sel(io.get_executor(), steady_clock(), 5);
  sel.add(tx.room());
  EXPECT_EQ(sel.poll_once(), std::nullopt);
  rx.reset();
  EXPECT_EQ(sel.poll_once(), std::optional<std::size_t>(0));
  EXPECT_EQ(tx.try_send(2), SendResult::Closed);
}

}  // namespace
}  // namespace runtime

namespace {

// A channel can hold its select's bell longer than the loop's io_context
// lives: the last sender goes after the context has ended. Its ring then
// posts nothing, and the bell's end reaches nothing of the context
// (AddressSanitizer saw a use after free of the timer's service here).
TEST(SelectBell, ASenderThatOutlivesTheContextRingsAndReleasesNothingOfIt) {
  runtime::Sender<int> tx;
  {
    asio::io_context io;
    auto [t, rx] = runtime::make_channel<int>(4);
    tx = std::move(t);
    runtime::Select sel(io.get_executor(), runtime::steady_clock(), 1);
    sel.add(rx);
    ASSERT_EQ(tx.try_send(5), runtime::SendResult::Ok);
    EXPECT_EQ(sel.poll_once(), std::optional<std::size_t>(0));
  }
  EXPECT_EQ(tx.try_send(6), runtime::SendResult::Closed);  // the receiver is gone
  tx.reset();                    // the last holder of the bell
}

// The bell alone: a wait ended by a ring, closed by its owner, then rung and
// released after its context.
TEST(SelectBell, AClosedBellIgnoresRingsAndEndsAfterItsContext) {
  std::shared_ptr<runtime::Doorbell> bell;
  {
    asio::io_context io;
    bell = std::make_shared<runtime::Doorbell>(io.get_executor());
    bool woke = false;
    bell->async_wait([&] { woke = true; });
    bell->wake();
    io.run();
    EXPECT_TRUE(woke);
    bell->close();
  }
  bell->wake();
  EXPECT_FALSE(bell->rung());
  bell.reset();
}


}  // namespace
