/*
 * Supplies time from two interchangeable sources: the system's clocks, with alarms on Asio timers,
 * and a virtual clock moved by hand. Each virtual alarm shares an entry with its clock; arming
 * writes a deadline there, and advance_to() collects the reached entries and wakes their wakers.
 * One mutex guards both virtual times and the entries, and is released before a waker runs.
 */
#include "runtime/clock.h"

#include <algorithm>
#include <asio/steady_timer.hpp>

#include "runtime/io_executor.h"

namespace runtime {

std::uint64_t wall_ms(const WallClock& clock) {
  // The sign is tested before the unsigned cast, where a negative count would wrap to a huge
  // value. Fractions are cut: 1.9996 s after the epoch gives 1999.
  auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace {

// A steady_timer whose expiry wakes the waker. The timer handler touches
// only the waker (thread-safe), so arm()/disarm() need no lock as long as
// one task uses the alarm at a time.
class SteadyAlarm final : public Alarm {
 public:
  SteadyAlarm(std::shared_ptr<Waker> waker, asio::any_io_executor ex) : waker_(std::move(waker)), timer_(ex) {}
  void arm(MonoTime deadline) override {
    timer_.expires_at(deadline);  // cancels a pending wait
    // The weak pointer keeps a pending wait from extending the waker's life. A wait that has
    // already expired can no longer be cancelled, so a wake may still arrive after a re-arm; the
    // waiter has to re-check the time.
    timer_.async_wait([w = std::weak_ptr<Waker>(waker_)](std::error_code ec) {
      if (ec) return;  // re-armed, disarmed or destroyed
      if (auto s = w.lock()) s->wake();
    });
  }
  void disarm() override { timer_.cancel(); }

 private:
  std::shared_ptr<Waker> waker_;
  asio::steady_timer timer_;
};

}  // namespace

std::unique_ptr<Alarm> SteadyClock::make_alarm(std::shared_ptr<Waker> waker, const IoExecutor& io) {
  return std::make_unique<SteadyAlarm>(std::move(waker), io.ex);
}

// The system's clocks hold no state of their own: nothing for a test to reset.
MonotonicClock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

WallClock& system_clock() {
  static SystemWallClock clock;
  return clock;
}

// ---- ManualClock ------------------------------------------------------------

class ManualClock::ManualAlarm final : public Alarm {
 public:
  // Starts unarmed, with no deadline in the entry. The clock is held by reference and must outlive
  // the alarm, whose destructor locks it.
  ManualAlarm(ManualClock& clock, std::shared_ptr<Waker> waker) : clock_(clock), waker_(std::move(waker)) {
    entry_ = std::make_shared<Entry>();
    entry_->waker = waker_;
    std::lock_guard lock(clock_.mutex_);
    clock_.entries_.push_back(entry_);
  }
  ~ManualAlarm() override {
    std::lock_guard lock(clock_.mutex_);
    std::erase(clock_.entries_, entry_);
  }
  void arm(MonoTime deadline) override {
    bool due;
    {
      std::lock_guard lock(clock_.mutex_);
      due = deadline <= clock_.mono_;
      // A due deadline is not stored, or the next advance_to() would wake again for the same arm.
      entry_->deadline = due ? std::nullopt : std::optional(deadline);
    }
    // A deadline already reached wakes at once, as a real timer would.
    if (due) waker_->wake();
  }
  void disarm() override {
    std::lock_guard lock(clock_.mutex_);
    entry_->deadline.reset();
  }

 private:
  ManualClock& clock_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<Entry> entry_;
};

ManualClock::ManualClock() : mono_(MonoTime{kStart}), wall_(WallTime{std::chrono::hours(24 * 365 * 54)}) {}

MonoTime ManualClock::mono_now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

// A zero or negative step gives a target that is not ahead, which advance_to() ignores.
void ManualClock::advance(MonoDuration d) { advance_to(mono_now() + d); }

void ManualClock::advance_to(MonoTime t) {
  // Gathered under the lock and woken after it: a waker that re-arms or reads the clock would
  // otherwise deadlock on the non-recursive mutex.
  std::vector<std::pair<MonoTime, std::shared_ptr<Waker>>> due;
  {
    std::lock_guard lock(mutex_);
    if (t <= mono_) return;
    // Needs the old mono_, so it precedes the assignment.
    wall_ += std::chrono::duration_cast<WallTime::duration>(t - mono_);
    mono_ = t;
    for (auto& e : entries_) {
      if (e->deadline && *e->deadline <= mono_) {
        if (auto w = e->waker.lock()) due.emplace_back(*e->deadline, std::move(w));
        e->deadline.reset();
      }
    }
  }
  // Equal deadlines keep the order their alarms were made in. After a 10 s jump, an alarm set 3 s
  // ahead wakes before one at 5 s, yet both wakers read the full 10 s.
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [when, w] : due) w->wake();
}

void ManualClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

std::optional<MonoTime> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<MonoTime> best;
  for (auto& e : entries_)
    if (e->deadline && (!best || *e->deadline < *best)) best = e->deadline;
  return best;
}

std::size_t ManualClock::armed_alarms() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return e->deadline.has_value(); }));
}

std::unique_ptr<Alarm> ManualClock::MonoView::make_alarm(std::shared_ptr<Waker> waker, const IoExecutor&) {
  return std::make_unique<ManualAlarm>(c_, std::move(waker));
}

}  // namespace runtime

namespace runtime {

Clocks Clocks::system() {
  // Process-wide statics: the shared pointers own nothing.
  return {std::shared_ptr<MonotonicClock>(std::shared_ptr<void>(), &steady_clock()),
          std::shared_ptr<WallClock>(std::shared_ptr<void>(), &system_clock())};
}

Clocks Clocks::manual(const std::shared_ptr<ManualClock>& clock) {
  // Each pointer shares ownership of the whole ManualClock, so either one alone keeps the view's
  // back reference valid.
  return {std::shared_ptr<MonotonicClock>(clock, &clock->mono()), std::shared_ptr<WallClock>(clock, &clock->wall())};
}

}  // namespace runtime
