/*
 * These tests pin down the contract between the sending and receiving ends made by make_channel.
 * Items go through a shared queue in order, and the channel closes only after the last sender is
 * gone and the queue is drained. When the receiver goes first, queued items are released and later
 * sends fail. The source of the receiver reports the same state as readiness and wakes an attached
 * waker on sends and on the close.
 */
#include "net/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net {
namespace {

TEST(Channel, DeliversInOrderThenClosesWhenLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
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

// Moving hands over the sender's place instead of adding one. Were the moved-from tx still
// counted, the last reset would leave the channel open.
TEST(Channel, MovedSenderDoesNotCountTwice) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> moved = std::move(tx);
  Sender<int> assigned;
  assigned = moved;  // copy: two senders
  moved.reset();
  EXPECT_EQ(rx.try_recv().state, RecvState::Empty);
  assigned.reset();
  EXPECT_EQ(rx.try_recv().state, RecvState::Closed);
}

TEST(Channel, SendFailsAndReleasesItemOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  // The use counts show who still holds an item: 1 means that only the test does.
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
  auto [tx, rx] = make_channel<std::string>();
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
  auto [tx, rx] = make_channel<int>();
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
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t, s = tx] {
      for (int i = 0; i < kPerThread; ++i) s.send(t * kPerThread + i);
    });
  }
  // The original sender must go too, or recv_blocking would wait forever once the threads are
  // done.
  tx.reset();
  // The value t * 2000 + i encodes its producer: 4,003 comes from thread 2 with i = 3. Starting at
  // -1 lets the value 0 pass.
  std::vector<int> last(kThreads, -1);
  int count = 0;
  while (auto v = rx.recv_blocking()) {
    int t = *v / kPerThread;
    EXPECT_GT(*v, last[t]);  // per-producer order kept
    last[t] = *v;
    ++count;
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(count, kThreads * kPerThread);
}

}  // namespace
}  // namespace net
