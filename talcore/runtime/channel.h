#pragma once
// The core's one channel family: closable FIFOs between threads and tasks,
// bounded (make_channel<T>(bound)) unless the use says unbounded
// (make_unbounded_channel<T>()), or bounded and keeping the newest
// (make_newest_channel<T>(bound)): a send into a full one drops the oldest
// item, for live media where a late item is worth less than a fresh one.
// Every item a bounded channel lets go because it was full (refused by
// try_send, or the oldest pushed out) counts in dropped().
//
// A channel has one Receiver and any number of Senders (they copy freely).
// It closes when the last Sender is gone: the receiver then takes what is
// left and sees Closed. When the Receiver is gone, sends fail with Closed
// and the item is released at once.
//
// Thread contract: Senders may live on any thread (audio, capture, hook,
// GUI). try_send() never waits beyond one short lock: on a full bounded
// channel it reports Full, so a sender that must not block never does.
// send() waits for room on a full bounded channel (producers that may wait)
// and never waits on an unbounded one; a task that must not block a
// thread waits for room through room() in a select instead. A channel
// that keeps the newest never refuses and never waits. The Receiver belongs to one consumer
// at a time: a plain thread blocks in recv() or recv_for(); a task that
// waits on several channels attaches one Waker (the doorbell of
// runtime/select.h) through source(), is woken after every send and at the
// close, and takes items with try_recv().

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waker.h"

namespace runtime {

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

// Empty: nothing there now (try_recv) or nothing came in time (recv_for).
enum class RecvState : unsigned char { Item, Empty, Closed };

template <class T>
struct Received {
  RecvState state = RecvState::Empty;
  std::optional<T> value;  // set for Item
  explicit operator bool() const { return state == RecvState::Item; }
};

// Full: a bounded channel holds its bound (only try_send reports it).
// Closed: the receiver is gone, or the Sender is detached.
enum class SendResult : unsigned char { Ok, Full, Closed };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

// What a full bounded channel does with one more item.
enum class WhenFull : unsigned char { Refuse, DropOldest };

// Both ends of a new channel; bound 0: unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> open_channel(std::size_t bound, WhenFull when_full);

template <class T>
class ChannelCore final : public SelectSource {
 public:
  // bound 0: unbounded.
  ChannelCore(std::size_t bound, WhenFull when_full) : bound_(bound), when_full_(when_full) {}

  Readiness readiness() const override {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) return Readiness::Ready;
    return senders_ == 0 ? Readiness::Closed : Readiness::Pending;
  }
  void attach(std::shared_ptr<Waker> waker) override {
    std::lock_guard lock(mutex_);
    waker_ = waker;
  }

  SendResult send(T&& v, bool wait_for_room) {
    std::shared_ptr<Waker> w;
    {
      std::unique_lock lock(mutex_);
      if (wait_for_room) not_full_.wait(lock, [&] { return has_room_locked(); });
      if (!receiver_alive_) {
        lock.unlock();
        [[maybe_unused]] T drop(std::move(v));  // released outside the lock
        return SendResult::Closed;
      }
      if (bound_ != 0 && items_.size() >= bound_) {
        ++dropped_;
        if (when_full_ == WhenFull::Refuse) {
          lock.unlock();
          [[maybe_unused]] T drop(std::move(v));
          return SendResult::Full;
        }
        std::optional<T> oldest(std::move(items_.front()));
        items_.pop_front();
        items_.push_back(std::move(v));
        lock.unlock();
        oldest.reset();  // released outside the lock; the receiver was woken for it
        return SendResult::Ok;
      }
      items_.push_back(std::move(v));
      w = waker_.lock();
    }
    not_empty_.notify_one();
    if (w) w->wake();
    return SendResult::Ok;
  }
  // Senders that wait for room in a select: Ready while a send would not
  // be refused (room, or the receiver gone, so the send reports Closed).
  Readiness room_readiness() const {
    std::lock_guard lock(mutex_);
    return has_room_locked() ? Readiness::Ready : Readiness::Pending;
  }
  void attach_room(std::shared_ptr<Waker> waker) {
    std::lock_guard lock(mutex_);
    room_waker_ = waker;
  }
  std::size_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  Received<T> try_recv() {
    std::unique_lock lock(mutex_);
    return take_locked(lock);
  }
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    return std::move(take_locked(lock).value);
  }
  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; });
    return take_locked(lock);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t bound() const { return bound_; }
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
    not_empty_.notify_all();
    if (w) w->wake();
  }
  void drop_receiver() {
    std::deque<T> left;  // released outside the lock
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      waker_.reset();
      left.swap(items_);
      w = room_waker_.lock();
    }
    not_full_.notify_all();
    if (w) w->wake();
  }

 private:
  bool has_room_locked() const {
    return !receiver_alive_ || bound_ == 0 || when_full_ == WhenFull::DropOldest || items_.size() < bound_;
  }

  Received<T> take_locked(std::unique_lock<std::mutex>& lock) {
    Received<T> r;
    if (items_.empty()) {
      r.state = senders_ == 0 ? RecvState::Closed : RecvState::Empty;
      return r;
    }
    r.state = RecvState::Item;
    r.value.emplace(std::move(items_.front()));
    items_.pop_front();
    if (bound_ != 0) {
      auto w = room_waker_.lock();
      lock.unlock();
      not_full_.notify_one();
      if (w) w->wake();
    }
    return r;
  }

  const std::size_t bound_;
  const WhenFull when_full_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;  // blocking senders of a bounded channel
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  std::weak_ptr<Waker> waker_;
  std::weak_ptr<Waker> room_waker_;  // a sender's select waiting for room
  std::size_t dropped_ = 0;
};

// A channel's room as a select source, for a sender task.
template <class T>
class RoomSource final : public SelectSource {
 public:
  explicit RoomSource(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  Readiness readiness() const override { return core_->room_readiness(); }
  void attach(std::shared_ptr<Waker> waker) override { core_->attach_room(std::move(waker)); }

 private:
  std::shared_ptr<ChannelCore<T>> core_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;  // detached: every send fails with Closed
  Sender(const Sender& o) : core_(o.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits: Full or Closed release the item.
  SendResult try_send(T v) const { return core_ ? core_->send(std::move(v), false) : SendResult::Closed; }
  // Waits for room on a full bounded channel. False when the receiver is
  // gone (the item is released) or the Sender is detached.
  bool send(T v) const { return core_ && core_->send(std::move(v), true) == SendResult::Ok; }
  bool receiver_alive() const { return core_ && core_->receiver_alive(); }
  // Items let go because the channel was full (see the top of this file).
  std::size_t dropped() const { return core_ ? core_->dropped() : 0; }
  // The channel's room as a select source: ready when try_send would not
  // report Full. One sender task at a time waits on it. Null when detached.
  std::shared_ptr<SelectSource> room() const {
    return core_ ? std::make_shared<detail::RoomSource<T>>(core_) : nullptr;
  }
  void reset() {
    if (core_) core_->drop_sender();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail::open_channel(std::size_t, detail::WhenFull);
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
  std::optional<T> recv() { return core_ ? core_->recv() : std::nullopt; }
  // Blocks up to `timeout`: Empty when nothing came in time.
  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return core_ ? core_->recv_for(timeout) : Received<T>{RecvState::Closed, {}};
  }
  std::size_t size() const { return core_ ? core_->size() : 0; }
  // The bound the channel was made with; 0 for an unbounded one.
  std::size_t bound() const { return core_ ? core_->bound() : 0; }
  // Items let go because the channel was full (see the top of this file).
  std::size_t dropped() const { return core_ ? core_->dropped() : 0; }
  // The channel as a select source (shared, so the select may outlive a move).
  std::shared_ptr<SelectSource> source() const { return core_; }
  // Stops receiving: later sends fail and what waits is released.
  void reset() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail::open_channel(std::size_t, detail::WhenFull);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> open_channel(std::size_t bound, WhenFull when_full) {
  auto core = std::make_shared<ChannelCore<T>>(bound, when_full);
  return {Sender<T>(core), Receiver<T>(core)};
}
}  // namespace detail

// A channel that holds at most `bound` items (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t bound) {
  return detail::open_channel<T>(bound == 0 ? 1 : bound, detail::WhenFull::Refuse);
}

// A channel that holds at most `bound` items (at least one) and keeps the
// newest: a send into a full one drops the oldest item and counts it in
// dropped(). send() and try_send() never wait and never report Full.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_newest_channel(std::size_t bound) {
  return detail::open_channel<T>(bound == 0 ? 1 : bound, detail::WhenFull::DropOldest);
}

// A channel without a bound: send() never waits and try_send() is never Full.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  return detail::open_channel<T>(0, detail::WhenFull::Refuse);
}

}  // namespace runtime
