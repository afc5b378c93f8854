#pragma once
// Injectable clocks. Every timing rule of the core reads one of
// these instead of std::chrono directly, so tests run in virtual time.
// The monotonic and the wall clock are separate: the first measures
// durations and deadlines, the second gives milliseconds since 1970.
//
// Thread contract: now() may be called from any thread. ManualClock's
// advance()/set_wall() may be called from any thread; alarms it fires wake
// their waker from the thread that advanced the clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/waker.h"

namespace runtime {

struct IoExecutor;  // runtime/io_executor.h: the executor real alarms run on

using MonoTime = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

// A duration in whole seconds, rounded towards zero.
inline std::int64_t whole_seconds(MonoDuration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// A one-deadline alarm: once the clock reaches the armed deadline, the
// waker it was made with is woken (once per arm). Re-arming replaces the
// deadline; disarm() forgets it. Used by one task at a time.
class Alarm {
 public:
  virtual ~Alarm() = default;
  virtual void arm(MonoTime deadline) = 0;
  virtual void disarm() = 0;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonoTime now() const = 0;
  // `io` is where a real clock runs its timer; a virtual clock ignores it.
  virtual std::unique_ptr<Alarm> make_alarm(std::shared_ptr<Waker> waker, const IoExecutor& io) = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual WallTime now() const = 0;
};

// Milliseconds since 1970 by the given clock; 0 for times before 1970.
std::uint64_t wall_ms(const WallClock& clock);

// The real clocks (std::chrono::steady_clock, std::chrono::system_clock).
class SteadyClock final : public MonotonicClock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Alarm> make_alarm(std::shared_ptr<Waker> waker, const IoExecutor& io) override;
};

class SystemWallClock final : public WallClock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
};

// Process-wide real clocks, for code that is not handed others.
MonotonicClock& steady_clock();
WallClock& system_clock();

// Virtual time for tests: both clocks stand still until advance() moves
// them together; set_wall() moves the wall clock alone. Alarms whose
// deadline has been reached fire inside advance(), in deadline order.
// mono() and wall() are the two interfaces; hand them to the code under test.
class ManualClock {
 public:
  ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  MonotonicClock& mono() { return mono_view_; }
  WallClock& wall() { return wall_view_; }
  MonoTime mono_now() const;
  WallTime wall_now() const;

  void advance(MonoDuration d);
  // Advances to `t` (no-op when it is in the past).
  void advance_to(MonoTime t);
  void set_wall(WallTime t);
  // The earliest armed deadline: where a virtual-time driver jumps when
  // every task sleeps.
  std::optional<MonoTime> next_deadline() const;
  std::size_t armed_alarms() const;

  // Monotonic time starts well away from the zero epoch, so that
  // "now - x" never reaches before it in tests.
  static constexpr MonoDuration kStart = std::chrono::hours(1000);

 private:
  struct Entry {
    std::weak_ptr<Waker> waker;
    std::optional<MonoTime> deadline;
  };
  class ManualAlarm;
  class MonoView final : public MonotonicClock {
   public:
    explicit MonoView(ManualClock& c) : c_(c) {}
    MonoTime now() const override { return c_.mono_now(); }
    std::unique_ptr<Alarm> make_alarm(std::shared_ptr<Waker> waker, const IoExecutor& io) override;

   private:
    ManualClock& c_;
  };
  class WallView final : public WallClock {
   public:
    explicit WallView(ManualClock& c) : c_(c) {}
    WallTime now() const override { return c_.wall_now(); }

   private:
    ManualClock& c_;
  };

  mutable std::mutex mutex_;
  MonoTime mono_;
  WallTime wall_;
  std::vector<std::shared_ptr<Entry>> entries_;  // one per live alarm
  MonoView mono_view_{*this};
  WallView wall_view_{*this};
};

}  // namespace runtime

namespace runtime {

// The pair of clocks a component reads, shared so detached tasks can hold
// them. system() gives the real ones; manual() views a ManualClock.
struct Clocks {
  std::shared_ptr<MonotonicClock> mono;
  std::shared_ptr<WallClock> wall;

  static Clocks system();
  static Clocks manual(const std::shared_ptr<ManualClock>& clock);
};

}  // namespace runtime
