#pragma once
// Closable unbounded channels between threads and tasks.
//
// make_channel<T>() gives one Receiver and one Sender; Senders copy freely.
// The channel closes when the last Sender is gone: the receiver then takes
// what is left and sees Closed. When the Receiver is gone, send() fails and
// the item is released at once.
//
// Thread contract: Senders may live on any thread (audio, capture, hook,
// GUI); send() never blocks beyond one short lock and never waits for room.
// The Receiver belongs to one consumer at a time. A consumer that waits on
// several channels attaches one Waker (the doorbell of net/select.h) and is
// woken after every send and at the close; it never learns which channel
// moved, so it polls them (see Select). A plain thread may block in
// recv_blocking() instead.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/waker.h"

namespace net {

// What a select polls: anything that can say whether it has an item and
// wake one waker when that may have changed.
class SelectSource {
 public:
  virtual ~SelectSource() = default;
  virtual Readiness readiness() const = 0;
  // Replaces the waker (at most one consumer waits at a time). Held weakly:
  // a source never keeps its consumer's waker (and its executor) alive.
  virtual void attach(std::shared_ptr<Waker> waker) = 0;
};

enum class RecvState : unsigned char { Item, Empty, Closed };

template <class T>
struct Received {
  RecvState state = RecvState::Empty;
  std::optional<T> value;  // set for Item
  explicit operator bool() const { return state == RecvState::Item; }
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {

template <class T>
class ChannelCore final : public SelectSource {
 public:
  Readiness readiness() const override {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) return Readiness::Ready;
    return senders_ == 0 ? Readiness::Closed : Readiness::Pending;
  }
  void attach(std::shared_ptr<Waker> waker) override {
    std::lock_guard lock(mutex_);
    waker_ = waker;
  }

  bool send(T&& v) {
    std::shared_ptr<Waker> w;
    {
      std::unique_lock lock(mutex_);
      if (!receiver_alive_) {
        lock.unlock();
        [[maybe_unused]] T drop(std::move(v));  // released outside the lock
        return false;
      }
      items_.push_back(std::move(v));
      w = waker_.lock();
    }
    cv_.notify_one();
    if (w) w->wake();
    return true;
  }
  Received<T> try_recv() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }
  std::optional<T> recv_blocking() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    auto r = take_locked();
    return std::move(r.value);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ != 0) return;
      w = waker_.lock();
    }
    cv_.notify_all();
    if (w) w->wake();
  }
  void drop_receiver() {
    std::deque<T> left;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      waker_.reset();
      left.swap(items_);
    }
  }

 private:
  Received<T> take_locked() {
    Received<T> r;
    if (!items_.empty()) {
      r.state = RecvState::Item;
      r.value.emplace(std::move(items_.front()));
      items_.pop_front();
    } else {
      r.state = senders_ == 0 ? RecvState::Closed : RecvState::Empty;
    }
    return r;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  std::weak_ptr<Waker> waker_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;  // detached: send() fails
  Sender(const Sender& o) : core_(o.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the item is released) or detached.
  bool send(T v) const { return core_ && core_->send(std::move(v)); }
  bool receiver_alive() const { return core_ && core_->receiver_alive(); }
  void reset() {
    if (core_) core_->drop_sender();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) { core_->add_sender(); }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  Received<T> try_recv() { return core_ ? core_->try_recv() : Received<T>{RecvState::Closed, {}}; }
  // Blocks the calling thread; nullopt once closed and drained.
  std::optional<T> recv_blocking() { return core_ ? core_->recv_blocking() : std::nullopt; }
  std::size_t size() const { return core_ ? core_->size() : 0; }
  // The channel as a select source (shared, so the select may outlive a move).
  std::shared_ptr<SelectSource> source() const { return core_; }
  void reset() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace net
