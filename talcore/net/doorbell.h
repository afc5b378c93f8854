#pragma once
// Doorbell: the one wake-up primitive of a task that waits on several
// sources. Producers (channels, alarms) call wake() from any thread; the
// owning task awaits async_wait(). A ring that comes while nobody waits is
// kept, so a wake between "I polled, nothing there" and "I wait" is never
// lost. Asio header: only network code includes this.
//
// Thread contract: wake() and reset() from any thread; async_wait() by one
// task at a time. A pending wait keeps its io_context running (tracked
// work) until the bell rings.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <memory>
#include <mutex>

#include "net/waker.h"

namespace net {

class Doorbell final : public Waker {
 public:
  explicit Doorbell(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void wake() override {
    std::unique_ptr<Pending> w;
    {
      std::lock_guard lock(mutex_);
      if (waiter_) {
        w = std::move(waiter_);
      } else {
        rung_ = true;
      }
    }
    if (w) w->complete();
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
    return asio::async_initiate<Token, void()>([this](auto handler) { install(std::move(handler)); }, token);
  }

 private:
  struct Pending {
    virtual ~Pending() = default;
    virtual void complete() = 0;
  };
  template <class H>
  struct PendingImpl final : Pending {
    using WorkEx = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<H, asio::any_io_executor>>(),
                                                      asio::execution::outstanding_work.tracked))>;
    PendingImpl(H h, const asio::any_io_executor& fallback)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked)) {}
    void complete() override {
      // Never run the waiter inline: wake() may come from an audio thread.
      asio::post(work, [h = std::move(handler)]() mutable { std::move(h)(); });
    }
    H handler;
    WorkEx work;
  };

  template <class H>
  void install(H handler) {
    auto p = std::make_unique<PendingImpl<H>>(std::move(handler), ex_);
    {
      std::lock_guard lock(mutex_);
      if (!rung_) {
        waiter_ = std::move(p);
        return;
      }
      rung_ = false;
    }
    p->complete();
  }

  asio::any_io_executor ex_;
  mutable std::mutex mutex_;
  bool rung_ = false;
  std::unique_ptr<Pending> waiter_;
};

}  // namespace net
