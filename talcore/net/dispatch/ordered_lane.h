#pragma once
// A serial lane over a pool of blocking work: jobs posted here run one at a
// time, in the order they were posted, on the pool's threads, and the
// poster never waits for them. Used for the chat-history file writes, so a
// slow disk holds up only the writes behind it, never the session.
//
// A lane may hold a byte budget over what its queued jobs keep (their
// weight, given at post): a disk slower than the server would otherwise
// let the queue grow without end. Past the budget the oldest queued jobs
// that have a weight go first; jobs of weight 0 (rewrites, whose order
// matters) are never dropped, and the newest job always stays.
//
// Threads: post, drain and pending from any thread. drain() blocks until
// the lane is empty; the lane's state outlives it for jobs still queued in
// the pool.

#include <cstddef>
#include <functional>
#include <memory>

namespace net {

class OrderedLane {
 public:
  using Job = std::function<void()>;
  using Runner = std::function<void(Job job)>;  // hands a job to the pool

  // budget_bytes 0: no budget.
  explicit OrderedLane(Runner runner, std::size_t budget_bytes = 0);
  ~OrderedLane() = default;
  OrderedLane(const OrderedLane&) = delete;
  OrderedLane& operator=(const OrderedLane&) = delete;

  // Queues `job` behind the earlier ones; at most one pool job per lane is
  // handed to the runner at a time and it runs the queue until it is empty.
  // `bytes` is what the job keeps alive until it runs; 0 for a job that
  // must never be dropped. Returns how many queued jobs were dropped to
  // make room for it.
  std::size_t post(Job job, std::size_t bytes = 0);
  // Waits for the job running now, then runs what is left on the calling
  // thread until nothing is queued or running; jobs posted meanwhile are
  // run too. Used when the pool is about to go, so nothing queued is lost.
  void drain();
  // Jobs queued and not yet started.
  std::size_t pending() const;
  // Weight of the jobs queued and not yet started.
  std::size_t pending_bytes() const;
  // Jobs dropped over the budget since the lane was made.
  std::size_t dropped() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Runner runner_;
};

}  // namespace net
