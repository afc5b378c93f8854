#pragma once
// Waker: the one thing a producer knows about the task that waits for it.
// Channels, queues and clocks call wake() after they changed something the
// waiter may be interested in; the waiter re-checks its sources itself.
// Thread-safe; wake() never blocks and may be called from any thread,
// including audio and capture threads (it takes one short lock at most).

namespace runtime {

class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

// What a select asks of one of its sources.
enum class Readiness : unsigned char {
  Pending,  // nothing to take yet
  Ready,    // an item (or a passed deadline) is there to take
  Closed,   // empty and no item can ever come again
};

}  // namespace runtime
