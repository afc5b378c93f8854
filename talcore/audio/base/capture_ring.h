#pragma once
// The capture chunks' road from the host's audio thread to the encoder
// thread: a lock-free single-producer single-consumer ring of 16-bit samples
// that keeps each chunk whole (a one-sample length, then the samples), plus
// the wake word the encoder sleeps on. A chunk that does not fit is dropped
// whole and counted; the supervisor logs the count.
//
// Thread contract: one producer at a time (the live capture stream's
// callback; the supervisor drops a stream before it builds the next, and the
// host's stream destructor orders the two), one consumer (the encoder
// thread). close() and take_dropped() from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/base/wake_word.h"

namespace audio {

// The longest chunk the ring carries: 200 ms at 48000 Hz; the capture
// callback cuts longer periods to this.
inline constexpr std::size_t kCaptureChunkMaxSamples = 9600;

class CaptureRing {
 public:
  // `capacity` counts samples, chunk lengths included. `wake` is bumped on
  // every chunk and on close (the encoder may share it with other inputs).
  CaptureRing(std::size_t capacity, std::shared_ptr<WakeWord> wake);
  CaptureRing(const CaptureRing&) = delete;
  CaptureRing& operator=(const CaptureRing&) = delete;

  // Real-time: capture callback thread, once per chunk.
  // No allocation, no blocking lock, no logging, no exceptions.
  // False (and counted) when the chunk is longer than
  // kCaptureChunkMaxSamples, does not fit, or the ring is closed.
  bool try_push(std::span<const std::int16_t> chunk) noexcept;

  // Encoder thread: moves the oldest chunk to the front of `out` (which
  // holds kCaptureChunkMaxSamples) and returns its length; none when empty.
  std::optional<std::size_t> pop(std::span<std::int16_t> out) noexcept;
  bool empty() const noexcept;

  // No chunk is taken after this; the consumer drains what is there and ends.
  void close() noexcept;
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

  // Chunks dropped since the last call (the supervisor logs them).
  std::uint64_t take_dropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }
  WakeWord& wake() const noexcept { return *wake_; }

  // The consumer's hint that it has no use for every chunk (a microphone
  // nobody hears: push-to-talk up, voice activation off). While quiet, a
  // chunk bumps the wake word only when one of the press flags is up or
  // once `quiet_wake_samples` have come since the last bump; the chunks
  // themselves are kept as ever. Consumer thread.
  void set_quiet(bool quiet) noexcept { quiet_.store(quiet, std::memory_order_release); }
  bool quiet() const noexcept { return quiet_.load(std::memory_order_acquire); }
  // The flags whose raising ends the quiet at once (the push-to-talk key
  // and on-screen control). Before the first push; either may be null.
  void set_press_flags(std::shared_ptr<const std::atomic<bool>> a, std::shared_ptr<const std::atomic<bool>> b,
                       std::size_t quiet_wake_samples) noexcept {
    press_a_ = std::move(a);
    press_b_ = std::move(b);
    quiet_wake_samples_ = quiet_wake_samples;
  }

 private:
  std::vector<std::int16_t> data_;
  std::shared_ptr<WakeWord> wake_;
  std::atomic<std::size_t> head_{0};  // samples consumed, ever (consumer writes)
  std::atomic<std::size_t> tail_{0};  // samples produced, ever (producer writes)
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> quiet_{false};
  std::shared_ptr<const std::atomic<bool>> press_a_, press_b_;
  std::size_t quiet_wake_samples_ = 12'000;
  std::size_t since_wake_ = 0;  // producer only: samples pushed since the last bump
};

}  // namespace audio
