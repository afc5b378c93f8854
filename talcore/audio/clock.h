#pragma once
// The engine's clocks. now_ms() is the process-wide 32-bit millisecond clock
// that stamps outgoing voice and received packets; the threads' timing rules
// read an EngineClock so tests run in virtual time.

#include <chrono>
#include <cstdint>
#include <functional>

namespace audio {

// Milliseconds since a process-wide start instant fixed on first use:
// whole seconds x 1000 plus whole sub-second milliseconds, modulo 2^32,
// with 0 returned as 1 (0 means "no time" on the wire). Any thread.
std::uint32_t now_ms();

// The same rule applied to an elapsed time since the start instant.
std::uint32_t wrap_now_ms(std::chrono::nanoseconds since_start);
// The 32-bit clock value for a 64-bit monotonic millisecond count.
inline std::uint32_t clock32(std::uint64_t mono_ms) {
  const auto v = static_cast<std::uint32_t>(mono_ms);
  return v == 0 ? 1 : v;
}

// Monotonic milliseconds since the same start instant, without wrap.
std::uint64_t monotonic_ms();
// Wall clock, ms since 1970-01-01 UTC; 0 for a clock before 1970.
std::uint64_t wall_ms();

struct EngineClock {
  std::function<std::uint64_t()> mono_ms = monotonic_ms;
  std::function<std::uint64_t()> wall_ms = audio::wall_ms;
};

}  // namespace audio
