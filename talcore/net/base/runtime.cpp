#include "net/base/runtime.h"

#include "net/base/runtime_names.h"

namespace net {

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_guard_(asio::make_work_guard(workers_)),
      media_guard_(asio::make_work_guard(media_)),
      pool_(blocking == 0 ? 1 : blocking) {
  for (std::size_t i = 0; i < workers; ++i) {
    worker_threads_.emplace_back([this] {
      set_thread_name("talvorin-net-worker");
      workers_.run();
    });
  }
  media_thread_ = std::thread([this] {
    set_thread_name("talvorin-net-rx");
    media_.run();
  });
}

Runtime::~Runtime() {
  shutdown();
  // Coroutines left suspended in one context (the loop's detached helpers,
  // the frame reader on the workers, the receive task on the media
  // context) destroy their frames by posting to their own executor, which
  // may be another context: left to the member destructors, the first
  // context to go would take those posts from under the others. So every
  // pending handler of all three is destroyed while all still exist; the
  // later rounds take what the earlier ones posted across.
  for (int round = 0; round < 3; ++round) {
    loop_.destroy_handlers();
    workers_.destroy_handlers();
    media_.destroy_handlers();
  }
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  workers_guard_.reset();
  workers_.stop();
  for (auto& t : worker_threads_) t.join();
  media_guard_.reset();
  media_.stop();
  if (media_thread_.joinable()) media_thread_.join();
  pool_.stop();
  pool_.join();
}

void Runtime::block_on(asio::awaitable<void> main) {
  std::exception_ptr fault;
  bool done = false;
  asio::co_spawn(loop_, std::move(main), [&](std::exception_ptr e) {
    fault = e;
    done = true;
    loop_.stop();  // detached helpers left on the loop end with it
  });
  loop_.restart();
  while (!done) {
    if (loop_.run() == 0 && !done) break;  // nothing left that could finish it
  }
  if (fault) std::rethrow_exception(fault);
}

}  // namespace net
