#pragma once
// The network runtime: the loop context driven by the thread that calls
// block_on() ("talvorin-net"), a worker context with its own threads for
// the tasks the loop and the session start (frame reader, token login,
// background requests), the media context with one thread of its own
// ("talvorin-net-rx") for the UDP receiver, and a pool for blocking work
// (name lookups, history files, upload preparation). Asio header: only
// network code includes this.
//
// The media context is run by one thread and told so (concurrency hint 1):
// the receive task's reading copy of the voice socket belongs to it, so the
// thread that the kernel wakes for a datagram is the one that reads, opens
// and hands it on, and what it posts to itself on the way (the select's
// bell, its timer) wakes nobody else. The session's own voice socket, on
// which it only sends without waiting, sits in the parked context, which no
// thread runs: a socket registered with a reactor that a thread waits in
// wakes that thread for every datagram, read or not.
//
// Thread contract: constructed and block_on() called on one thread; the
// executors may be used from any thread. The destructor stops the worker
// context and joins its threads and the pool.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <type_traits>
#include <vector>

namespace net {

class Runtime {
 public:
  static constexpr std::size_t kWorkerThreads = 2;
  static constexpr std::size_t kBlockingThreads = 4;

  explicit Runtime(std::size_t workers = kWorkerThreads, std::size_t blocking = kBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor loop() { return loop_.get_executor(); }
  asio::any_io_executor workers() { return workers_.get_executor(); }
  asio::any_io_executor media() { return media_.get_executor(); }
  // Never run: for I/O objects used only by synchronous, non-blocking calls.
  asio::any_io_executor parked() { return parked_.get_executor(); }
  asio::thread_pool::executor_type blocking() { return pool_.get_executor(); }
  asio::io_context& loop_context() { return loop_; }

  // Runs `main` on the loop context in the calling thread until it ends;
  // an exception escaping it is rethrown here.
  void block_on(asio::awaitable<void> main);

  // Ends the worker threads and the pool early (the destructor does it too).
  void shutdown();

 private:
  // An io_context whose pending handlers can be destroyed before the
  // object itself (Asio keeps that step protected).
  class Context : public asio::io_context {
   public:
    Context() = default;
    explicit Context(int concurrency_hint) : asio::io_context(concurrency_hint) {}
    void destroy_handlers() { shutdown(); }
  };

  // First, so it goes last: a voice socket the other contexts' frames hold
  // is registered with its reactor.
  Context parked_;
  Context media_{1};
  Context loop_;
  Context workers_;
  asio::executor_work_guard<asio::io_context::executor_type> workers_guard_;
  asio::executor_work_guard<asio::io_context::executor_type> media_guard_;
  asio::thread_pool pool_;
  std::vector<std::thread> worker_threads_;
  std::thread media_thread_;
  bool stopped_ = false;
};

// Starts `task` detached. An exception escaping it is an internal fault:
// it leaves the executor's run() and reaches the process fault hook.
template <class Executor>
void spawn_detached(Executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

namespace detail {
template <class F>
auto invoke_catching(F& f) -> tl::expected<std::invoke_result_t<F&>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (...) {
    return tl::unexpected(std::string("unknown fault"));
  }
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the caller on its own executor
// with f's result, or with the description of a fault that escaped f.
template <class F>
asio::awaitable<tl::expected<std::invoke_result_t<F&>, std::string>> run_blocking(asio::thread_pool::executor_type pool, F f) {
  using Result = tl::expected<std::invoke_result_t<F&>, std::string>;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [pool](auto handler, F fn) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [h = std::move(handler), fn = std::move(fn), work = std::move(work)]() mutable {
          Result r = detail::invoke_catching(fn);
          auto ex = work.get_executor();
          asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace net
