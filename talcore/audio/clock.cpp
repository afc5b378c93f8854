/*
 * Reads the steady clock as time since one process-wide start, either wrapped to 32 bits or as a
 * 64-bit count, and the system clock as milliseconds since its epoch.
 */
#include "audio/clock.h"

namespace audio {
namespace {

std::chrono::steady_clock::time_point start_instant() {
  // Set once, by the first caller of now_ms() or monotonic_ms(), so both count from the same zero.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

std::uint32_t wrap_now_ms(std::chrono::nanoseconds since_start) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(since_start);
  const auto sub_ms = duration_cast<milliseconds>(since_start - secs);
  const auto total = static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(sub_ms.count());
  return clock32(total);
}

std::uint32_t now_ms() { return wrap_now_ms(std::chrono::steady_clock::now() - start_instant()); }

std::uint64_t monotonic_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start_instant()).count());
}

std::uint64_t wall_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Cast to unsigned, a negative count would become a huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace audio
