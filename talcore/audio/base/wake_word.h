#pragma once
// A wake-up word for one waiting thread (the encoder): producers bump it and
// never block; the waiter sleeps on it with a timeout. Built on the Linux
// futex, so a bump from the capture callback costs one atomic increment, and
// a system call only while the waiter sleeps.
//
// Thread contract: wake() from any thread, real-time safe; wait_for() from
// the one waiting thread. The waiter reads the word *before* it checks its
// inputs and passes that value to wait_for(), so a wake between the check
// and the sleep is never lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/waker.h"

namespace audio {

class WakeWord {
 public:
  // The value to hand to wait_for() after checking the inputs.
  std::uint32_t seen() const noexcept { return word_.load(std::memory_order_seq_cst); }
  // Real-time: any thread. No allocation, no lock, no logging.
  void wake() noexcept;
  // Returns once the word differs from `seen`, after `timeout`, or
  // spuriously (callers re-check their inputs).
  void wait_for(std::uint32_t seen, std::chrono::milliseconds timeout) noexcept;

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

// A channel's waker that bumps a word, so a thread sleeps on the word for
// the channel and its other inputs alike. The channel holds its waker
// weakly: the waiting thread keeps this one. `owner` keeps the word alive.
class WordWaker final : public runtime::Waker {
 public:
  WordWaker(std::shared_ptr<const void> owner, WakeWord& word) : owner_(std::move(owner)), word_(word) {}
  void wake() override { word_.wake(); }

 private:
  std::shared_ptr<const void> owner_;
  WakeWord& word_;
};

}  // namespace audio
