#include "net/dispatch/ordered_lane.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace net {

struct OrderedLane::Shared {
  mutable std::mutex mutex;
  std::condition_variable idle;  // `active` went false
  struct Entry {
    Job job;
    std::size_t bytes = 0;
  };
  std::deque<Entry> queue;
  std::size_t budget = 0;        // 0: none
  std::size_t queued_bytes = 0;  // sum of the queued entries' bytes
  std::size_t dropped = 0;
  bool scheduled = false;  // a pool job has been handed over and has not finished
  bool active = false;     // a job runs now (on the pool or in drain)

  // Runs queued jobs one at a time while nobody else is running one. The
  // caller holds `lock`; it is held again on return.
  void run_queued(std::unique_lock<std::mutex>& lock) {
    while (!queue.empty() && !active) {
      Job job = std::move(queue.front().job);
      queued_bytes -= queue.front().bytes;
      queue.pop_front();
      active = true;
      lock.unlock();
      struct Release {
        Shared& s;
        std::unique_lock<std::mutex>& lock;
        ~Release() {
          lock.lock();
          s.active = false;
          s.idle.notify_all();
        }
      } release{*this, lock};
      job();  // an exception leaves through the pool: an internal fault
    }
  }
};

namespace {

// The pool job of a lane. When the pool drops it unrun (a stopped pool, a
// test runner that discards), the lane may hand over a new one.
struct Ticket {
  explicit Ticket(std::shared_ptr<OrderedLane::Shared> s) : shared(std::move(s)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  std::shared_ptr<OrderedLane::Shared> shared;
  bool ran = false;

  void run() {
    ran = true;
    std::unique_lock lock(shared->mutex);
    struct Done {  // also when a job throws: the lock is held again then
      OrderedLane::Shared& s;
      ~Done() { s.scheduled = false; }
    } done{*shared};
    shared->run_queued(lock);
  }
  ~Ticket() {
    if (ran) return;
    std::lock_guard lock(shared->mutex);
    shared->scheduled = false;
  }
};

}  // namespace

OrderedLane::OrderedLane(Runner runner, std::size_t budget_bytes)
    : shared_(std::make_shared<Shared>()), runner_(std::move(runner)) {
  shared_->budget = budget_bytes;
}

std::size_t OrderedLane::post(Job job, std::size_t bytes) {
  std::size_t dropped = 0;
  std::deque<Shared::Entry> gone;  // destroyed outside the lock
  {
    std::lock_guard lock(shared_->mutex);
    auto& q = shared_->queue;
    if (shared_->budget != 0 && bytes != 0) {
      // Oldest weighted entries first, until the new one fits or none is left.
      for (auto it = q.begin(); it != q.end() && shared_->queued_bytes + bytes > shared_->budget;) {
        if (it->bytes == 0) {
          ++it;
          continue;
        }
        shared_->queued_bytes -= it->bytes;
        gone.push_back(std::move(*it));
        it = q.erase(it);
        ++dropped;
      }
      shared_->dropped += dropped;
    }
    q.push_back(Shared::Entry{std::move(job), bytes});
    shared_->queued_bytes += bytes;
    if (shared_->scheduled) return dropped;  // the running pool job takes it
    shared_->scheduled = true;
  }
  // Outside the lock: a runner may run the job at once on this thread.
  auto ticket = std::make_shared<Ticket>(shared_);
  runner_([ticket] { ticket->run(); });
  return dropped;
}

void OrderedLane::drain() {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    shared_->idle.wait(lock, [&] { return !shared_->active; });
    if (shared_->queue.empty()) return;
    shared_->run_queued(lock);
  }
}

std::size_t OrderedLane::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

std::size_t OrderedLane::pending_bytes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queued_bytes;
}

std::size_t OrderedLane::dropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

}  // namespace net
