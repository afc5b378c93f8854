#include "audio/base/sample_ring.h"

#include <algorithm>

namespace audio {

SampleRing::SampleRing(std::size_t capacity) : data_(capacity) {}

std::size_t SampleRing::push_locked(std::span<const std::int16_t> samples) noexcept {
  const std::size_t cap = data_.size();
  const std::size_t n = std::min(samples.size(), cap - size_);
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
  lock.unlock();
  if (n > 0 && watch_drain_.load(std::memory_order_relaxed)) drained_.wake();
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
