#pragma once
// The wall clock that every timing rule of the shared state and the local
// stores reads, injectable so that tests run in virtual time. Any thread.

#include <cstdint>
#include <functional>

namespace state {

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
using WallClock = std::function<std::uint64_t()>;

std::uint64_t system_wall_ms() noexcept;

// a + b, held at the largest u64 instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace state
