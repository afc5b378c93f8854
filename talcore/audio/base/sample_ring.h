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

  // ---- A reader that takes the drain wake-ups over (audio/playback/intake.h).
  // While one holds them, a watched drain writes the event descriptor
  // instead of waking the filler, and the reader, once it has handed over
  // what came, wakes the filler itself (pass_on). A drain that finds the
  // previous one not yet passed on wakes the filler as well (pass_on wakes
  // it only for a drain that is still waiting): a stalled
  // reader costs the filler one pass's wait at most. The filler says
  // whether it wants each packet at once (idle, or waiting for a late
  // frame); a change to wanting writes the descriptor too. Real-time: the
  // callback's and the filler's side is atomics and one write().
  int forward_fd() const noexcept { return forward_fd_; }
  bool take_drains() noexcept;  // false: held already, or no descriptor
  void release_drains() noexcept;  // and wakes the filler
  void pass_on() noexcept;
  bool drains_taken() const noexcept { return drains_held_.load(std::memory_order_seq_cst); }
  void set_filler_waits(bool waits) noexcept;
  bool filler_waits() const noexcept { return filler_waits_.load(std::memory_order_seq_cst); }
  // Drains written to the descriptor since the ring was made.
  std::uint64_t drains_forwarded() const noexcept { return forwarded_.load(std::memory_order_relaxed); }
  ~SampleRing();

 private:
  std::size_t push_locked(std::span<const std::int16_t> samples) noexcept;
  void ring_forward() noexcept;

  mutable std::mutex mutex_;
  std::vector<std::int16_t> data_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
  WakeWord drained_;
  std::atomic<bool> watch_drain_{false};
  int forward_fd_ = -1;
  std::atomic<bool> drains_held_{false};
  std::atomic<bool> forward_pending_{false};
  std::atomic<bool> filler_waits_{true};
  std::atomic<std::uint64_t> forwarded_{0};
};

}  // namespace audio
