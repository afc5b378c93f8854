#pragma once
// A serial lane over a pool of blocking work: jobs posted here run one at a
// time, in the order they were posted, on the pool's threads, and the
// poster never waits for them. Used for the chat-history file writes, so a
// slow disk holds up only the writes behind it, never the session.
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

  explicit OrderedLane(Runner runner);
  ~OrderedLane() = default;
  OrderedLane(const OrderedLane&) = delete;
  OrderedLane& operator=(const OrderedLane&) = delete;

  // Queues `job` behind the earlier ones; at most one pool job per lane is
  // handed to the runner at a time and it runs the queue until it is empty.
  void post(Job job);
  // Waits for the job running now, then runs what is left on the calling
  // thread until nothing is queued or running; jobs posted meanwhile are
  // run too. Used when the pool is about to go, so nothing queued is lost.
  void drain();
  // Jobs queued and not yet started.
  std::size_t pending() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Runner runner_;
};

}  // namespace net
