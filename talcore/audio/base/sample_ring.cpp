/*
 * Stores samples in a circular buffer under one mutex and signals when a watched pop has made
 * room. The signal goes straight to the filler's wake word, or through an eventfd while a reader
 * holds the drains; that reader then calls pass_on() to wake the filler.
 */
#include "audio/base/sample_ring.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace audio {

SampleRing::SampleRing(std::size_t capacity) : data_(capacity), forward_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SampleRing::~SampleRing() {
  if (forward_fd_ >= 0) ::close(forward_fd_);
}

void SampleRing::ring_forward() noexcept {
  const std::uint64_t one = 1;
  // A full counter (never, in practice) is still readable: nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(forward_fd_, &one, sizeof one);
}

bool SampleRing::take_drains() noexcept {
  if (forward_fd_ < 0) return false;
  bool expected = false;
  if (!drains_held_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return false;
  // Clears a mark left by an earlier holder, so the new one's first drain is not taken for a late
  // one.
  forward_pending_.store(false, std::memory_order_seq_cst);
  return true;
}

void SampleRing::release_drains() noexcept {
  // The hold ends before the wake, so later drains go directly to the filler; the wake covers a
  // drain forwarded but not yet passed on.
  drains_held_.store(false, std::memory_order_seq_cst);
  forward_pending_.store(false, std::memory_order_seq_cst);
  drained_.wake();
}

void SampleRing::pass_on() noexcept {
  if (forward_pending_.exchange(false, std::memory_order_seq_cst)) drained_.wake();
}

void SampleRing::set_filler_waits(bool waits) noexcept {
  const bool was = filler_waits_.exchange(waits, std::memory_order_seq_cst);
  if (waits && !was && drains_held_.load(std::memory_order_seq_cst)) ring_forward();
}

std::size_t SampleRing::push_locked(std::span<const std::int16_t> samples) noexcept {
  const std::size_t cap = data_.size();
  const std::size_t n = std::min(samples.size(), cap - size_);
  // A zero capacity would divide by zero here; n is 0 then and nothing is written. With capacity
  // 8, head_ 6 and size_ 3, the tail is 9 % 8 = 1.
  std::size_t tail = (head_ + size_) % (cap ? cap : 1);
  for (std::size_t i = 0; i < n; ++i) {
    data_[tail] = samples[i];
    if (++tail == cap) tail = 0;
  }
  size_ += n;
  return n;
}

std::size_t SampleRing::push(std::span<const std::int16_t> samples) noexcept {
  std::lock_guard lock(mutex_);
  return push_locked(samples);
}

std::size_t SampleRing::push_after_reset_above(std::size_t limit, std::span<const std::int16_t> samples) noexcept {
  std::lock_guard lock(mutex_);
  if (size_ > limit) head_ = size_ = 0;
  return push_locked(samples);
}

std::optional<std::size_t> SampleRing::try_pop(std::span<std::int16_t> out) noexcept {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  const std::size_t n = std::min(out.size(), size_);
  const std::size_t cap = data_.size();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = data_[head_];
    if (++head_ == cap) head_ = 0;
  }
  size_ -= n;
  // Unlocking first keeps the wake-up system calls outside the lock that producers wait for.
  lock.unlock();
  if (n > 0 && watch_drain_.load(std::memory_order_relaxed)) {
    if (drains_held_.load(std::memory_order_seq_cst)) {
      // A true old value means the reader has not passed on the previous drain, so the filler is
      // also woken directly below.
      const bool late = forward_pending_.exchange(true, std::memory_order_seq_cst);
      forwarded_.fetch_add(1, std::memory_order_relaxed);
      ring_forward();
      if (late) drained_.wake();
    } else {
      drained_.wake();
    }
  }
  return n;
}

std::size_t SampleRing::size() const noexcept {
  std::lock_guard lock(mutex_);
  return size_;
}

void SampleRing::clear() noexcept {
  std::lock_guard lock(mutex_);
  head_ = size_ = 0;
}

}  // namespace audio
