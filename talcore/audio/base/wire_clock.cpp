/*
 * Turns an injected clock or the process's steady clock into millisecond counts, 64-bit or wrapped
 * to 32 bits.
 */
#include "audio/base/wire_clock.h"

namespace audio {

std::uint64_t clock_ms(const runtime::MonotonicClock& clock) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint32_t wrap_now_ms(std::chrono::nanoseconds since_epoch) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto sub_ms = duration_cast<milliseconds>(since_epoch - secs);
  // The sum is 64-bit and clock32() cuts it: 4294967296 ms has low 32 bits of 0 and comes back as
  // 1.
  const auto total = static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(sub_ms.count());
  return clock32(total);
}

std::uint32_t now_ms() { return wrap_now_ms(runtime::steady_clock().now().time_since_epoch()); }

}  // namespace audio
