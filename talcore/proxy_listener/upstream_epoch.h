#pragma once
// A counter that wakes its subscribers when it changes: the listener raises
// it when the upstream is switched, and every relay that began before ends.
// Thread contract: raise() on any thread (the UI thread in practice);
// subscribe(), set_waker() and changed() on any thread. Wakers run on the
// raising thread under the cell's lock: they must only hand the news over
// (post to a runtime) and return.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace proxy_listener {

class UpstreamEpoch {
 public:
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // True once the counter differs from its value at subscription time.
    bool changed() const;
    // Called at every later raise(); an empty function unregisters. A raise
    // between subscribe() and set_waker() shows in changed(), so check it
    // after setting the waker.
    void set_waker(std::function<void()> waker);

   private:
    friend class UpstreamEpoch;
    Subscription(UpstreamEpoch& cell, std::uint64_t id, std::uint64_t seen) : cell_(cell), id_(id), seen_(seen) {}
    UpstreamEpoch& cell_;
    std::uint64_t id_;
    std::uint64_t seen_;
  };

  std::uint64_t value() const { return value_.load(); }
  void raise();
  // The subscriber must not outlive the cell (both are held by the
  // listener's shared state, which every connection task keeps alive).
  std::unique_ptr<Subscription> subscribe();

 private:
  std::atomic<std::uint64_t> value_{0};
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace proxy_listener
