/*
 * Moves whole chunks between two threads through positions that only grow and are reduced modulo
 * the capacity on access. The producer writes the samples and then publishes the tail; the
 * consumer copies them out and then publishes the head, which frees the space.
 */
#include "audio/base/capture_ring.h"

#include <algorithm>

namespace audio {

// The minimum leaves room for one longest chunk and its length: 9600 + 1 samples.
CaptureRing::CaptureRing(std::size_t capacity, std::shared_ptr<WakeWord> wake)
    : data_(std::max<std::size_t>(capacity, kCaptureChunkMaxSamples + 1)), wake_(std::move(wake)) {
  if (!wake_) wake_ = std::make_shared<WakeWord>();
}

bool CaptureRing::try_push(std::span<const std::int16_t> chunk) noexcept {
  const std::size_t cap = data_.size();
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // The extra sample is the length. With 9601 free, a chunk of 9600 just fits.
  if (closed() || chunk.size() > kCaptureChunkMaxSamples || cap - (tail - head) < chunk.size() + 1) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The length rides as one sample: at most 9600, so it fits 15 bits.
  data_[tail % cap] = static_cast<std::int16_t>(chunk.size());
  std::size_t at = (tail + 1) % cap;
  for (std::int16_t s : chunk) {
    data_[at] = s;
    if (++at == cap) at = 0;
  }
  // Release makes the samples visible before the new tail; stored earlier, it would let pop() read
  // unwritten data.
  tail_.store(tail + 1 + chunk.size(), std::memory_order_release);
  since_wake_ += chunk.size();
  const bool pressed = (press_a_ && press_a_->load(std::memory_order_relaxed)) ||
                       (press_b_ && press_b_->load(std::memory_order_relaxed));
  // While quiet, with the default of 12000 and chunks of 480 samples, every 25th chunk wakes the
  // consumer.
  if (!quiet() || pressed || since_wake_ >= quiet_wake_samples_) {
    since_wake_ = 0;
    wake_->wake();
  }
  return true;
}

std::optional<std::size_t> CaptureRing::pop(std::span<std::int16_t> out) noexcept {
  const std::size_t cap = data_.size();
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  if (head == tail) return std::nullopt;
  const auto n = static_cast<std::size_t>(static_cast<std::uint16_t>(data_[head % cap]));
  std::size_t at = (head + 1) % cap;
  const std::size_t keep = std::min(n, out.size());  // out holds a whole chunk by contract
  for (std::size_t i = 0; i < n; ++i) {
    if (i < keep) out[i] = data_[at];
    if (++at == cap) at = 0;
  }
  // Moves past the whole chunk even if `out` was shorter, so the head stays on a length.
  head_.store(head + 1 + n, std::memory_order_release);
  return keep;
}

bool CaptureRing::empty() const noexcept {
  return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

void CaptureRing::close() noexcept {
  // Set before the wake, so a woken consumer can see it.
  closed_.store(true, std::memory_order_release);
  wake_->wake();
}

}  // namespace audio
