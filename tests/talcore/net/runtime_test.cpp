/*
 * Checks on which thread each kind of work lands in a Runtime: block_on drives the loop on the
 * calling thread, run_blocking hands a function to a pool, and workers() and media() lead to named
 * threads of their own. The tests note thread ids inside the coroutines and compare them once
 * block_on has returned. Other threads write those locals without a lock, which works because each
 * piece of work is awaited before the coroutine goes on.
 */
#include "net/base/runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/thread_name.h"

namespace net {
namespace {

TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesOnTheLoop) {
  Runtime rt;
  std::thread::id caller, worker, resumed;
  tl::expected<int, std::string> result;
  // The lambda is called on the spot and block_on receives its awaitable. The closure lives until
  // this statement ends, so its captures stay valid while the coroutine runs.
  rt.block_on([&]() -> asio::awaitable<void> {
    caller = std::this_thread::get_id();
    result = co_await run_blocking(rt.blocking(), [&] {
      worker = std::this_thread::get_id();
      return 41 + 1;
    });
    resumed = std::this_thread::get_id();
  }());
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, caller);
  EXPECT_EQ(resumed, caller);
  EXPECT_EQ(caller, std::this_thread::get_id());
}

TEST(Runtime, FaultInBlockingWorkComesBackAsItsDescription) {
  Runtime rt;
  // Starts out as a success, so the error checked below can only have come from run_blocking.
  tl::expected<void, std::string> result;
  rt.block_on([&]() -> asio::awaitable<void> {
    result = co_await run_blocking(rt.blocking(), [] { throw std::runtime_error("диск пропал"); });
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "диск пропал");
}

TEST(Runtime, SpawnedTasksRunOnTheWorkersNotOnTheLoop) {
  Runtime rt;
  std::thread::id loop_id = std::this_thread::get_id();
  std::string worker_name;
  std::thread::id worker_id;
  rt.block_on([&]() -> asio::awaitable<void> {
    co_await asio::co_spawn(
        rt.workers(),
        [&]() -> asio::awaitable<void> {
          worker_id = std::this_thread::get_id();
          worker_name = runtime::thread_name();
          co_return;
        },
        asio::use_awaitable);
  }());
  EXPECT_NE(worker_id, loop_id);
  // The name proves that the task ran at all: an id never assigned would also differ from loop_id.
  EXPECT_EQ(worker_name, "talvorin-net-worker");
}

// The media context is one thread of its own: a voice socket's datagram
// wakes neither the loop nor a worker, and the task it belongs to sees every
// one of its turns on that same thread.
TEST(Runtime, MediaTasksRunOnOneThreadOfTheirOwn) {
  Runtime rt;
  const std::thread::id loop_id = std::this_thread::get_id();
  std::thread::id worker_id;
  std::vector<std::thread::id> media_ids;
  std::string media_name;
  rt.block_on([&]() -> asio::awaitable<void> {
    co_await asio::co_spawn(
        rt.workers(), [&]() -> asio::awaitable<void> {
          worker_id = std::this_thread::get_id();
          co_return;
        },
        asio::use_awaitable);
    // Eight separate tasks, one after another, so the ids show whether the thread stays the same
    // between tasks.
    for (int i = 0; i < 8; ++i) {
      co_await asio::co_spawn(
          rt.media(), [&]() -> asio::awaitable<void> {
            media_ids.push_back(std::this_thread::get_id());
            media_name = runtime::thread_name();
            co_return;
          },
          asio::use_awaitable);
    }
  }());
  ASSERT_EQ(media_ids.size(), 8u);
  for (const auto& id : media_ids) EXPECT_EQ(id, media_ids.front());
  EXPECT_NE(media_ids.front(), loop_id);
  EXPECT_NE(media_ids.front(), worker_id);
  EXPECT_EQ(media_name, "talvorin-net-rx");
}

}  // namespace
}  // namespace net
