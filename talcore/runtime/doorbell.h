#pragma once
// Doorbell: the one wake-up primitive of a task that waits on several
// sources. Producers (channels, alarms) call wake() from any thread; the
// owning task awaits async_wait(). A ring that comes while nobody waits is
// kept, so a wake between "I polled, nothing there" and "I wait" is never
// lost. Asio header: only code that runs on an io_context includes this.
//
// The wait itself is a timer wait that only a wake ends (by cancelling it):
// the pending waiter then lives in the io_context like any other operation,
// counts as its work, and is destroyed with it, so a task parked on a bell
// that never rings does not outlive its context.
//
// Thread contract: wake() and reset() from any thread; async_wait() by one
// task at a time; close() by the owning task when it stops waiting for
// good. Create with std::make_shared (wake() keeps it alive until the
// cancel has run).
//
// A producer may hold the bell longer than its io_context lives (a channel
// whose last sender goes after the loop has ended): close() drops the timer
// while the context still stands, and a closed bell neither posts nor
// touches its timer again, so its late destruction reaches nothing of the
// context.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/waker.h"

namespace runtime {

class Doorbell final : public Waker, public std::enable_shared_from_this<Doorbell> {
 public:
  explicit Doorbell(asio::any_io_executor ex) : ex_(ex) { timer_.emplace(ex); }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void wake() override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!waiting_) {
      rung_ = true;
      return;
    }
    waiting_ = false;
    // The timer is not thread-safe: cancel it on its executor, under the lock
    // that also covers starting the wait.
    asio::post(ex_, [self = shared_from_this()] {
      std::lock_guard l(self->mutex_);
      if (self->timer_) self->timer_->cancel();
    });
  }

  // The owner is done with it: the timer goes now, on the owner's thread,
  // and later rings are ignored.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_ = false;
    rung_ = false;
    timer_.reset();
  }

  // Forgets a ring that nobody has waited for yet.
  void reset() {
    std::lock_guard lock(mutex_);
    rung_ = false;
  }

  bool rung() const {
    std::lock_guard lock(mutex_);
    return rung_;
  }

  // Completes (void()) at the next ring, or soon when a ring is kept.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>([this](auto handler) { this->install(std::move(handler)); }, token);
  }

 private:
  template <class H>
  void install(H handler) {
    std::lock_guard lock(mutex_);
    if (rung_ || closed_) {
      rung_ = false;
      asio::post(ex_, [h = std::move(handler)]() mutable { std::move(h)(); });
      return;
    }
    waiting_ = true;
    timer_->expires_at(asio::steady_timer::time_point::max());
    timer_->async_wait([h = std::move(handler)](std::error_code) mutable { std::move(h)(); });
  }

  asio::any_io_executor ex_;
  mutable std::mutex mutex_;
  bool rung_ = false;
  bool waiting_ = false;
  bool closed_ = false;
  std::optional<asio::steady_timer> timer_;
};

}  // namespace runtime
