// The ordered lane over a pool of blocking work: order and one-at-a-time
// on real threads, a blocked job that holds up nobody who posts, and the
// drain that leaves nothing behind when the pool goes.

#include "net/dispatch/ordered_lane.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace net {
namespace {

using namespace std::chrono_literals;

// Every job on a thread of its own: lane jobs of two hand-overs may
// overlap in time, and only the lane keeps them apart.
void own_thread(OrderedLane::Job job) { std::thread(std::move(job)).detach(); }

struct Record {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most{0};

  OrderedLane::Job job(int i) {
    return [this, i] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
    };
  }
};

std::vector<int> iota(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

TEST(OrderedLane, JobsRunOneAtATimeInTheOrderPosted) {
  struct Case {
    const char* name;
    OrderedLane::Runner runner;
  };
  asio::thread_pool pool(4);
  const Case cases[] = {
      {"a thread per hand-over", own_thread},
      {"a pool of four", [&pool](OrderedLane::Job j) { asio::post(pool, std::move(j)); }},
      {"run at once on the poster", [](OrderedLane::Job j) { j(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec;
    OrderedLane lane(c.runner);
    constexpr int kJobs = 3000;
    // Two posters: each one's jobs keep their order among the other's.
    std::thread other([&] {
      for (int i = 0; i < kJobs; ++i) lane.post(rec.job(kJobs + i));
    });
    for (int i = 0; i < kJobs; ++i) {
      lane.post(rec.job(i));
      if (i % 500 == 0) std::this_thread::yield();  // let the pool catch up now and then
    }
    other.join();
    lane.drain();
    EXPECT_EQ(lane.pending(), 0u);
    ASSERT_EQ(rec.order.size(), 2u * kJobs);
    std::vector<int> mine, theirs;
    for (int i : rec.order) (i < kJobs ? mine : theirs).push_back(i < kJobs ? i : i - kJobs);
    EXPECT_EQ(mine, iota(kJobs));
    EXPECT_EQ(theirs, iota(kJobs));
    EXPECT_EQ(rec.most.load(), 1) << "two jobs ran at the same time";
  }
}

TEST(OrderedLane, ABlockedJobHoldsUpOnlyTheJobsBehindIt) {
  Record rec;
  OrderedLane lane(own_thread);
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> started;
  lane.post([&started, opened] {
    started.set_value();
    opened.wait();  // a disk that does not answer
  });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  // Posting goes on while the job is blocked.
  auto posted = std::async(std::launch::async, [&] {
    for (int i = 0; i < 500; ++i) lane.post(rec.job(i));
  });
  const bool in_time = posted.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "post waited for the blocked job";
  EXPECT_EQ(lane.pending(), 500u);
  {
    std::lock_guard lock(rec.mutex);
    EXPECT_TRUE(rec.order.empty()) << "a job overtook the blocked one";
  }
  open.set_value();
  lane.drain();
  EXPECT_EQ(rec.order, iota(500));
}

// A pool that is stopped, or a runner that drops what it is handed, runs
// nothing: drain runs the queue on its own thread, in order, and a later
// post hands over a fresh pool job.
TEST(OrderedLane, DrainRunsWhatThePoolNeverDid) {
  std::vector<OrderedLane::Job> kept;
  int handed = 0;
  OrderedLane lane([&](OrderedLane::Job j) {
    ++handed;
    kept.push_back(std::move(j));
  });
  Record rec;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 5; ++i)
    lane.post([&, job = rec.job(i)] {
      threads.push_back(std::this_thread::get_id());
      job();
    });
  EXPECT_EQ(handed, 1) << "one pool job for the whole queue";
  lane.drain();
  EXPECT_EQ(rec.order, iota(5));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  kept.front()();  // the pool job runs late: nothing left to do
  EXPECT_EQ(rec.order.size(), 5u);

  kept.clear();  // dropped unrun
  lane.post(rec.job(5));
  EXPECT_EQ(handed, 2);
  lane.post(rec.job(6));
  EXPECT_EQ(handed, 2) << "the handed-over job has not run yet";
  kept.clear();  // dropped unrun again: the next post hands over anew
  lane.post(rec.job(7));
  EXPECT_EQ(handed, 3);
  kept.back()();
  EXPECT_EQ(rec.order, iota(8));
}

// drain waits for a job that is running on the pool before it returns.
TEST(OrderedLane, DrainWaitsForTheRunningJob) {
  OrderedLane lane(own_thread);
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> started;
  std::atomic<bool> finished{false};
  lane.post([&, opened] {
    started.set_value();
    opened.wait();
    finished = true;
  });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  auto drained = std::async(std::launch::async, [&] { lane.drain(); });
  EXPECT_EQ(drained.wait_for(50ms), std::future_status::timeout) << "drain returned while the job still ran";
  open.set_value();
  ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(finished.load());
}

// A pool that runs nothing until told: everything posted stays queued.
struct HeldPool {
  std::vector<OrderedLane::Job> jobs;
  OrderedLane::Runner runner() {
    return [this](OrderedLane::Job j) { jobs.push_back(std::move(j)); };
  }
};

TEST(OrderedLaneBudget, OldestWeightedJobsGoPastTheBudgetAndUnweightedOnesStay) {
  HeldPool pool;
  OrderedLane lane(pool.runner(), 10);
  std::vector<int> ran;
  auto job = [&](int i) { return [&ran, i] { ran.push_back(i); }; };
  EXPECT_EQ(lane.post(job(1), 4), 0u);
  EXPECT_EQ(lane.post(job(2), 0), 0u);  // a rewrite: never dropped
  EXPECT_EQ(lane.post(job(3), 4), 0u);
  EXPECT_EQ(lane.pending_bytes(), 8u);
  EXPECT_EQ(lane.post(job(4), 4), 1u);  // 12 > 10: job 1 goes
  EXPECT_EQ(lane.pending_bytes(), 8u);
  EXPECT_EQ(lane.post(job(5), 25), 2u);  // larger than the budget: all weighted go, it stays
  EXPECT_EQ(lane.pending_bytes(), 25u);
  EXPECT_EQ(lane.dropped(), 3u);
  lane.drain();
  EXPECT_EQ(ran, (std::vector<int>{2, 5}));
  EXPECT_EQ(lane.pending_bytes(), 0u);
}

TEST(OrderedLaneBudget, NoBudgetKeepsEverything) {
  HeldPool pool;
  OrderedLane lane(pool.runner());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(lane.post([] {}, 1u << 20), 0u);
  EXPECT_EQ(lane.pending(), 100u);
  lane.drain();
}

}  // namespace
}  // namespace net
