#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace runtime {
namespace {

TEST(Channel, DeliversInOrderThenClosesWhenLastSenderGoes) {
  auto [tx, rx] = make_unbounded_channel<int>();
  Sender<int> copy = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(copy.send(2));
  tx.reset();
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(rx.try_recv().value, 2);
  // One sender is still there: empty, not closed.
  EXPECT_EQ(rx.try_recv().state, RecvState::Empty);
  ASSERT_TRUE(copy.send(3));
  copy.reset();
  // Items sent before the close are still delivered, then Closed for good.
  EXPECT_EQ(rx.try_recv().value, 3);
  EXPECT_EQ(rx.try_recv().state, RecvState::Closed);
  EXPECT_EQ(rx.try_recv().state, RecvState::Closed);
}

TEST(Channel, MovedSenderDoesNotCountTwice) {
  auto [tx, rx] = make_unbounded_channel<int>();
  Sender<int> moved = std::move(tx);
  Sender<int> assigned;
  assigned = moved;  // copy: two senders
  moved.reset();
  EXPECT_EQ(rx.try_recv().state, RecvState::Empty);
  assigned.reset();
  EXPECT_EQ(rx.try_recv().state, RecvState::Closed);
}

TEST(Channel, SendFailsAndReleasesItemOnceReceiverIsGone) {
  auto [tx, rx] = make_unbounded_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  auto late = std::make_shared<int>(2);
  ASSERT_TRUE(tx.send(queued));
  rx.reset();
  // Items left in the channel are released with the receiver.
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(late));
  EXPECT_EQ(late.use_count(), 1);
}

TEST(Channel, DetachedSenderFails) {
  Sender<int> none;
  EXPECT_FALSE(none.send(1));
}

TEST(Channel, ReadinessFollowsContentAndClose) {
  auto [tx, rx] = make_unbounded_channel<std::string>();
  auto src = rx.source();
  EXPECT_EQ(src->readiness(), Readiness::Pending);
  tx.send("a");
  EXPECT_EQ(src->readiness(), Readiness::Ready);
  tx.reset();
  EXPECT_EQ(src->readiness(), Readiness::Ready);  // still one to take
  rx.try_recv();
  EXPECT_EQ(src->readiness(), Readiness::Closed);
}

TEST(Channel, WakerIsWokenOnSendAndOnClose) {
  struct Counter final : Waker {
    int n = 0;
    void wake() override { ++n; }
  };
  auto [tx, rx] = make_unbounded_channel<int>();
  auto w = std::make_shared<Counter>();
  rx.source()->attach(w);
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(w->n, 2);
  Sender<int> copy = tx;
  copy.reset();  // not the last sender: no close, no wake
  EXPECT_EQ(w->n, 2);
  tx.reset();
  EXPECT_EQ(w->n, 3);
}

TEST(Channel, BlockingReceiverGetsEverythingFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t, s = tx] {
      for (int i = 0; i < kPerThread; ++i) s.send(t * kPerThread + i);
    });
  }
  tx.reset();
  std::vector<int> last(kThreads, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    int t = *v / kPerThread;
    EXPECT_GT(*v, last[t]);  // per-producer order kept
    last[t] = *v;
    ++count;
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(count, kThreads * kPerThread);
}

TEST(Channel, RecvForTimesOutEmptyThenTakesAnItemThenSeesTheClose) {
  using namespace std::chrono_literals;
  auto [tx, rx] = make_unbounded_channel<int>();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(20ms).state, RecvState::Empty);  // nothing came in time
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  tx.send(5);
  tx.reset();
  // An item sent before the close is still delivered, then Closed at once.
  auto got = rx.recv_for(10s);
  EXPECT_EQ(got.state, RecvState::Item);
  EXPECT_EQ(got.value, 5);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s).state, RecvState::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);  // the close does not wait out the timeout
}

TEST(Channel, RecvForWakesForAnItemOrTheCloseFromAnotherThread) {
  using namespace std::chrono_literals;
  for (bool close_only : {false, true}) {
    auto [tx, rx] = make_unbounded_channel<int>();
    std::thread producer([close_only, s = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      if (!close_only) s.send(7);
      s.reset();
    });
    auto got = rx.recv_for(30s);
    producer.join();
    if (close_only) {
      EXPECT_EQ(got.state, RecvState::Closed);
    } else {
      EXPECT_EQ(got.state, RecvState::Item);
      EXPECT_EQ(got.value, 7);
    }
  }
}

TEST(Channel, DetachedReceiverIsClosed) {
  using namespace std::chrono_literals;
  Receiver<int> rx;
  EXPECT_EQ(rx.try_recv().state, RecvState::Closed);
  EXPECT_EQ(rx.recv_for(1s).state, RecvState::Closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace runtime
