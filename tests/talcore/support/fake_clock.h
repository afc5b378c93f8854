#pragma once
// A wall clock for tests: set and advanced by hand, readable from any thread.

#include <atomic>
#include <cstdint>

#include "state/shared/wall_clock.h"

namespace tal_test {

class FakeClock {
 public:
  explicit FakeClock(std::uint64_t start_ms = 1'700'000'000'000ull) : now_(start_ms) {}
  void set(std::uint64_t ms) { now_.store(ms); }
  void advance(std::uint64_t ms) { now_.fetch_add(ms); }
  std::uint64_t now() const { return now_.load(); }
  state::WallClock clock() {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace tal_test
