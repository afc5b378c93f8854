/*
 * Fixes how the two ends of a bounded queue behave when it is full, empty or abandoned. try_push
 * answers at once while push waits for room, and both report Closed when the receiver has gone.
 * pop waits for items and returns nothing only after the last sender has gone and the queue is
 * drained.
 */
#include "net/bounded_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace net {
namespace {

TEST(BoundedQueue, TryPushRefusesWhenFullAndKeepsOrder) {
  auto [tx, rx] = make_bounded_queue<int>(3);
  EXPECT_EQ(rx.capacity(), 3u);
  EXPECT_EQ(tx.try_push(1), PushResult::Ok);
  EXPECT_EQ(tx.try_push(2), PushResult::Ok);
  EXPECT_EQ(tx.try_push(3), PushResult::Ok);
  EXPECT_EQ(tx.try_push(4), PushResult::Full);
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.try_pop(), 1);
  EXPECT_EQ(tx.try_push(5), PushResult::Ok);
  EXPECT_EQ(rx.try_pop(), 2);
  EXPECT_EQ(rx.try_pop(), 3);
  EXPECT_EQ(rx.try_pop(), 5);
  EXPECT_EQ(rx.try_pop(), std::nullopt);
}

TEST(BoundedQueue, RefusedItemIsReleased) {
  auto [tx, rx] = make_bounded_queue<std::shared_ptr<int>>(1);
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  EXPECT_EQ(tx.try_push(a), PushResult::Ok);
  EXPECT_EQ(tx.try_push(b), PushResult::Full);
  // Only the test's own pointer is left; a refused item still held somewhere would make this 2.
  EXPECT_EQ(b.use_count(), 1);
}

TEST(BoundedQueue, ClosedForSendersWhenReceiverGoes) {
  auto [tx, rx] = make_bounded_queue<int>(2);
  tx.try_push(1);
  // One of the two places is still free, so the refusals below come from the missing receiver, not
  // from a full queue.
  rx.reset();
  EXPECT_EQ(tx.try_push(2), PushResult::Closed);
  EXPECT_EQ(tx.push(3), PushResult::Closed);
}

TEST(BoundedQueue, PopDrainsThenEndsWhenLastSenderGoes) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  // The copy keeps the queue open after tx is reset, so 8 still gets in.
  BoundedSender<int> copy = tx;
  tx.try_push(7);
  tx.reset();
  copy.try_push(8);
  copy.reset();
  EXPECT_EQ(rx.pop(), 7);
  EXPECT_EQ(rx.pop(), 8);
  EXPECT_EQ(rx.pop(), std::nullopt);  // returns instead of blocking
}

TEST(BoundedQueue, BlockingPushWaitsForRoomAndLosesNothing) {
  constexpr int kItems = 5000;
  auto [tx, rx] = make_bounded_queue<int>(2);
  // The sender moves into the thread and is destroyed with it. One left behind in the test would
  // keep the queue open, and the pop loop would never end.
  std::thread producer([s = std::move(tx)] {
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(s.push(i), PushResult::Ok);
  });
  int expect = 0;
  while (auto v = rx.pop()) {
    EXPECT_EQ(*v, expect);
    ++expect;
  }
  producer.join();
  EXPECT_EQ(expect, kItems);
}

TEST(BoundedQueue, BlockedPushIsReleasedWhenReceiverGoes) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  ASSERT_EQ(tx.try_push(1), PushResult::Ok);
  PushResult got = PushResult::Ok;
  std::thread producer([&, s = tx] { got = s.push(2); });
  // May run before or after the producer starts to wait; the push must return Closed either way.
  rx.reset();
  producer.join();
  EXPECT_EQ(got, PushResult::Closed);
}

}  // namespace
}  // namespace net
