#pragma once
// An unbounded blocking channel: many senders, one receiver. The engine's
// own stand-in for the core's channels (capture chunks, received packets,
// commands, and the ends toward the session). Sending into a channel whose
// receiver is gone drops the item; the receiver sees "disconnected" once
// every sender is gone and the queue is empty.
//
// Thread contract: Sender copies may be used from any thread; the Receiver
// from one thread. The lock is held only to move one item in or out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace audio {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Item, Timeout, Disconnected };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& o) : core_(o.core_) { attach(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the item was dropped (receiver gone, or an empty Sender).
  bool send(T item) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(item));
    }
    core_->ready.notify_one();
    return true;
  }
  bool connected() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }
  explicit operator bool() const { return core_ != nullptr; }
  void reset() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Stops receiving: later sends are dropped and what waits is freed.
  void close() noexcept {
    if (!core_) return;
    std::deque<T> drop;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      drop.swap(core_->items);
    }
    core_.reset();
  }

  // Waits up to `timeout` for an item.
  template <class Rep, class Period>
  RecvStatus recv_for(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; }))
      return RecvStatus::Timeout;
    return take(out);
  }
  RecvStatus recv(T& out) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return take(out);
  }
  // Never waits: Timeout stands for "nothing there now".
  RecvStatus try_recv(T& out) {
    std::lock_guard lock(core_->mutex);
    if (core_->items.empty()) return core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
    return take(out);
  }

 private:
  RecvStatus take(T& out) {
    if (core_->items.empty()) return RecvStatus::Disconnected;
    out = std::move(core_->items.front());
    core_->items.pop_front();
    return RecvStatus::Item;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  Sender<T> tx(core);
  return {std::move(tx), Receiver<T>(std::move(core))};
}

}  // namespace audio
