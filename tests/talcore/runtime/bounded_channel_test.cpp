#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace runtime {
namespace {

TEST(BoundedChannel, TrySendRefusesWhenFullAndKeepsOrder) {
  auto [tx, rx] = make_channel<int>(3);
  EXPECT_EQ(rx.bound(), 3u);
  EXPECT_EQ(tx.try_send(1), SendResult::Ok);
  EXPECT_EQ(tx.try_send(2), SendResult::Ok);
  EXPECT_EQ(tx.try_send(3), SendResult::Ok);
  EXPECT_EQ(tx.try_send(4), SendResult::Full);
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(tx.try_send(5), SendResult::Ok);
  EXPECT_EQ(rx.try_recv().value, 2);
  EXPECT_EQ(rx.try_recv().value, 3);
  EXPECT_EQ(rx.try_recv().value, 5);
  EXPECT_EQ(rx.try_recv().value, std::nullopt);
}

TEST(BoundedChannel, RefusedItemIsReleased) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(1);
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  EXPECT_EQ(tx.try_send(a), SendResult::Ok);
  EXPECT_EQ(tx.try_send(b), SendResult::Full);
  EXPECT_EQ(b.use_count(), 1);
}

TEST(BoundedChannel, ClosedForSendersWhenReceiverGoes) {
  auto [tx, rx] = make_channel<int>(2);
  tx.try_send(1);
  rx.reset();
  EXPECT_EQ(tx.try_send(2), SendResult::Closed);
  EXPECT_FALSE(tx.send(3));
}

TEST(BoundedChannel, RecvDrainsThenEndsWhenLastSenderGoes) {
  auto [tx, rx] = make_channel<int>(4);
  Sender<int> copy = tx;
  tx.try_send(7);
  tx.reset();
  copy.try_send(8);
  copy.reset();
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), 8);
  EXPECT_EQ(rx.recv(), std::nullopt);  // returns instead of blocking
}

TEST(BoundedChannel, BlockingSendWaitsForRoomAndLosesNothing) {
  constexpr int kItems = 5000;
  auto [tx, rx] = make_channel<int>(2);
  std::thread producer([s = std::move(tx)] {
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(s.send(i));
  });
  int expect = 0;
  while (auto v = rx.recv()) {
    EXPECT_EQ(*v, expect);
    ++expect;
  }
  producer.join();
  EXPECT_EQ(expect, kItems);
}

TEST(BoundedChannel, BlockedSendIsReleasedWhenReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendResult::Ok);
  bool got = true;
  std::thread producer([&, s = tx] { got = s.send(2); });
  rx.reset();
  producer.join();
  EXPECT_FALSE(got);
}

// What each kind of channel does at its bound and after its ends go.
TEST(BoundedChannel, BoundDecidesWhenTrySendIsFull) {
  struct Case {
    const char* name;
    bool bounded;
    std::size_t bound;
    int sends;
    int accepted;
  };
  const Case cases[] = {
      {"bound 1", true, 1, 3, 1},
      {"bound 4", true, 4, 6, 4},
      {"bound 0 holds one", true, 0, 2, 1},
      {"unbounded", false, 0, 1000, 1000},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = c.bounded ? make_channel<int>(c.bound) : make_unbounded_channel<int>();
    int ok = 0, full = 0;
    for (int i = 0; i < c.sends; ++i) {
      const SendResult r = tx.try_send(i);
      if (r == SendResult::Ok) ++ok;
      if (r == SendResult::Full) ++full;
    }
    EXPECT_EQ(ok, c.accepted) << c.name;
    EXPECT_EQ(full, c.sends - c.accepted) << c.name;
    EXPECT_EQ(rx.size(), static_cast<std::size_t>(c.accepted)) << c.name;
    EXPECT_EQ(rx.bound(), c.bounded ? (c.bound == 0 ? 1u : c.bound) : 0u) << c.name;
    // Room again after one is taken, in order.
    EXPECT_EQ(rx.try_recv().value, 0) << c.name;
    EXPECT_EQ(tx.try_send(99), SendResult::Ok) << c.name;
  }
}

TEST(BoundedChannel, FullChannelNeverBlocksTrySendWhileABlockingSenderWaits) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendResult::Ok);
  std::atomic<bool> sent{false};
  std::thread waiter([&, s = tx] {
    EXPECT_TRUE(s.send(2));
    sent = true;
  });
  // The waiting sender does not stop another sender from being told Full.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(tx.try_send(3), SendResult::Full);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv(), 1);  // makes room: the waiting sender goes on
  EXPECT_EQ(rx.recv(), 2);
  waiter.join();
  EXPECT_TRUE(sent.load());
}

TEST(BoundedChannel, DetachedSenderIsClosed) {
  Sender<int> tx;
  EXPECT_EQ(tx.try_send(1), SendResult::Closed);
  EXPECT_FALSE(tx.send(1));
}

// A channel that keeps the newest: past its bound each send pushes out the
// oldest item (released at once) and counts it; nothing waits, nothing is
// refused, and the order of what stays is kept.
TEST(NewestChannel, FullSendDropsTheOldestAndCountsIt) {
  auto [tx, rx] = make_newest_channel<std::shared_ptr<int>>(3);
  EXPECT_EQ(rx.bound(), 3u);
  std::vector<std::weak_ptr<int>> sent;
  for (int i = 0; i < 5; ++i) {
    auto v = std::make_shared<int>(i);
    sent.push_back(v);
    EXPECT_EQ(i % 2 ? tx.try_send(std::move(v)) : (tx.send(std::move(v)) ? SendResult::Ok : SendResult::Closed),
              SendResult::Ok);
  }
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.dropped(), 2u);
  EXPECT_EQ(tx.dropped(), 2u);
  EXPECT_TRUE(sent[0].expired() && sent[1].expired()) << "the pushed-out items are held by nobody";
  for (int want = 2; want < 5; ++want) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(**got.value, want);
  }
  EXPECT_EQ(rx.try_recv().state, RecvState::Empty);
  EXPECT_EQ(tx.try_send(std::make_shared<int>(9)), SendResult::Ok);
  EXPECT_EQ(rx.dropped(), 2u) << "a send with room drops nothing";
}

// A refusing bounded channel counts each refused try_send; a blocking send
// into a newest-keeping channel returns at once even when it is full.
TEST(NewestChannel, RefusalsCountAndFullNewestChannelNeverBlocks) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(tx.try_send(1), SendResult::Ok);
  EXPECT_EQ(tx.try_send(2), SendResult::Full);
  EXPECT_EQ(tx.try_send(3), SendResult::Full);
  EXPECT_EQ(rx.dropped(), 2u);
  auto [ntx, nrx] = make_newest_channel<int>(1);
  std::thread t([s = ntx] {
    for (int i = 0; i < 1000; ++i) s.send(i);  // would hang here if it waited for room
  });
  t.join();
  EXPECT_EQ(nrx.try_recv().value, 999);
  EXPECT_EQ(nrx.dropped(), 999u);
  nrx.reset();
  EXPECT_EQ(ntx.try_send(1), SendResult::Closed);
}

}  // namespace

}  // namespace runtime
