#pragma once
// An Asio clock type over a ManualClock, so asio::basic_waitable_timer can
// run in virtual time in tests: install() a ManualClock, make ManualTimer
// objects, advance the ManualClock and drive the io_context with poll().
// Test-only; Asio header.

#include <asio/basic_waitable_timer.hpp>
#include <asio/wait_traits.hpp>
#include <atomic>

#include "runtime/clock.h"

namespace runtime {

struct ManualAsioClock {
  using duration = MonoDuration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = MonoTime;
  static constexpr bool is_steady = true;

  static time_point now() {
    ManualClock* c = current().load();
    return c ? c->mono_now() : time_point{};
  }
  static void install(ManualClock* clock) { current().store(clock); }

 private:
  // Kept: an Asio clock's now() is static, so the installed test clock is
  // reached through this slot; each test installs its own.
  static std::atomic<ManualClock*>& current() {
    static std::atomic<ManualClock*> c{nullptr};
    return c;
  }
};

// The reactor never sleeps on virtual durations: a blocking run() would
// otherwise wait real hours. Virtual timers are meant to be polled.
struct ManualWaitTraits {
  static MonoDuration to_wait_duration(const MonoDuration& d) { return d > MonoDuration::zero() ? MonoDuration::zero() : d; }
  static MonoDuration to_wait_duration(const MonoTime& t) { return to_wait_duration(t - ManualAsioClock::now()); }
};

using ManualTimer = asio::basic_waitable_timer<ManualAsioClock, ManualWaitTraits>;

}  // namespace runtime
