#pragma once
// The engine's millisecond counts on the runtime clocks. now_ms() is the
// 32-bit millisecond clock that stamps outgoing voice and received packets;
// clock_ms() is the same count, unwrapped, by an injected monotonic clock
// (the threads' timing rules read it, so tests run in virtual time). Any
// thread.

#include <chrono>
#include <cstdint>

#include "runtime/clock.h"

namespace audio {

// Milliseconds of `clock` since its epoch.
std::uint64_t clock_ms(const runtime::MonotonicClock& clock);

// The process's steady clock as a wire stamp: whole seconds x 1000 plus
// whole sub-second milliseconds, modulo 2^32, with 0 returned as 1 (0 means
// "no time" on the wire).
std::uint32_t now_ms();

// The same rule applied to an elapsed time since the clock's epoch.
std::uint32_t wrap_now_ms(std::chrono::nanoseconds since_epoch);
// The 32-bit clock value for a 64-bit monotonic millisecond count.
inline std::uint32_t clock32(std::uint64_t mono_ms) {
  const auto v = static_cast<std::uint32_t>(mono_ms);
  return v == 0 ? 1 : v;
}

}  // namespace audio
