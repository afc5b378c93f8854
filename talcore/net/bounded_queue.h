#pragma once
// A bounded blocking queue between threads (the received-video queue: the
// network side offers frames without waiting, the decode thread blocks).
//
// make_bounded_queue<T>(capacity) gives one BoundedReceiver and one
// BoundedSender; senders copy freely and the queue closes when the last is
// gone (pop() then drains and returns nullopt). When the receiver is gone,
// pushes fail with Closed.
//
// Thread contract: any thread may push; one thread pops. try_push() never
// blocks beyond one short lock; push() and pop() block.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace net {

enum class PushResult : unsigned char { Ok, Full, Closed };

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity);

namespace detail {

template <class T>
class BoundedCore {
 public:
  explicit BoundedCore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  PushResult try_push(T& v) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return PushResult::Closed;
      if (items_.size() >= capacity_) return PushResult::Full;
      items_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return PushResult::Ok;
  }
  PushResult push(T& v) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [&] { return !receiver_alive_ || items_.size() < capacity_; });
      if (!receiver_alive_) return PushResult::Closed;
      items_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return PushResult::Ok;
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    return take_locked();
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      if (--senders_ != 0) return;
    }
    not_empty_.notify_all();
  }
  void drop_receiver() {
    std::deque<T> left;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      left.swap(items_);
    }
    not_full_.notify_all();
  }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  BoundedSender(const BoundedSender& o) : core_(o.core_) {
    if (core_) core_->add_sender();
  }
  BoundedSender(BoundedSender&& o) noexcept : core_(std::move(o.core_)) {}
  BoundedSender& operator=(BoundedSender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~BoundedSender() { reset(); }

  // Never waits: Full leaves `v` with the caller (dropped when it goes).
  PushResult try_push(T v) const { return core_ ? core_->try_push(v) : PushResult::Closed; }
  // Waits for room; Closed when the receiver is gone.
  PushResult push(T v) const { return core_ ? core_->push(v) : PushResult::Closed; }
  void reset() {
    if (core_) core_->drop_sender();
    core_.reset();
  }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_queue(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::BoundedCore<T>> c) : core_(std::move(c)) { core_->add_sender(); }
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~BoundedReceiver() { reset(); }

  // Blocks; nullopt once every sender is gone and the queue is drained.
  std::optional<T> pop() { return core_ ? core_->pop() : std::nullopt; }
  std::optional<T> try_pop() { return core_ ? core_->try_pop() : std::nullopt; }
  std::size_t size() const { return core_ ? core_->size() : 0; }
  std::size_t capacity() const { return core_ ? core_->capacity() : 0; }
  void reset() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_queue(std::size_t);
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedCore<T>> c) : core_(std::move(c)) {}
  std::shared_ptr<detail::BoundedCore<T>> core_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto core = std::make_shared<detail::BoundedCore<T>>(capacity);
  return {BoundedSender<T>(core), BoundedReceiver<T>(core)};
}

}  // namespace net
