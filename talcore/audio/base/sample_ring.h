#pragma once
// A fixed-capacity FIFO of 16-bit mono samples behind one mutex: the
// playback ring (mixer -> playback callback) and the tone ring (supervisor
// -> playback callback). Producers lock for one append; the playback
// callback only ever try-locks.
//
// Real-time: every method works in the storage sized at construction and
// never allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/base/wake_word.h"

namespace audio {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Appends as many samples as fit; returns how many did.
  std::size_t push(std::span<const std::int16_t> samples) noexcept;
  // Empties the ring first when it holds more than `limit` samples, then
  // appends (one lock for both).
  std::size_t push_after_reset_above(std::size_t limit, std::span<const std::int16_t> samples) noexcept;
  // Playback callback: nullopt when the lock is busy; otherwise moves up to
  // out.size() samples to the front of `out` and returns how many.
  std::optional<std::size_t> try_pop(std::span<std::int16_t> out) noexcept;
  std::size_t size() const noexcept;
  std::size_t capacity() const noexcept { return data_.size(); }
  void clear() noexcept;

  // The filler's wake-up (the mixer's): while it watches, every try_pop that
  // took samples wakes it after the lock is released, so the filler runs on
  // the device's clock instead of polling. Real-time safe (WakeWord).
  WakeWord& drained() noexcept { return drained_; }
  void watch_drain(bool on) noexcept { watch_drain_.store(on, std::memory_order_relaxed); }

 private:
  std::size_t push_locked(std::span<const std::int16_t> samples) noexcept;

  mutable std::mutex mutex_;
  std::vector<std::int16_t> data_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
  WakeWord drained_;
  std::atomic<bool> watch_drain_{false};
};

}  // namespace audio
