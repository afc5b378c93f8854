#pragma once
// Select: waiting on several sources with no source favoured.
//
// Each source is a thread-safe FIFO (runtime/channel.h) or a deadline; all of
// them share one doorbell. next() polls the enabled sources once, starting
// at a random index, and returns the index of the first that is ready;
// when none is, it sleeps on the doorbell or the earliest deadline and
// polls again. Nothing is taken from a source by the select itself: the
// caller takes the item with try_recv(), so an item can never be swallowed
// by a losing branch. A source found closed (empty, every sender gone) is
// returned once and then dropped from the set for good, so a dead channel
// can neither end a wait nor keep the thread busy.
//
// A deadline source is ready while the clock is at or past its deadline;
// the caller clears or moves it after acting on it.
//
// Thread contract: one task owns a Select; sources may be fed from any
// thread. Asio header: only code that runs on an io_context includes this.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/doorbell.h"

namespace runtime {

class Select {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // `seed` fixes the random start order (tests); without it, a random seed.
  Select(asio::any_io_executor ex, MonotonicClock& clock, std::optional<std::uint64_t> seed = std::nullopt);
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  // Closes the bell: the sources may keep it past the io_context's end.
  ~Select();

  // Sources get consecutive indices from 0 in the order they are added.
  std::size_t add(std::shared_ptr<SelectSource> source);
  template <class T>
  std::size_t add(const Receiver<T>& rx) {
    return add(rx.source());
  }
  std::size_t add_deadline(std::optional<MonoTime> deadline = std::nullopt);
  void set_deadline(std::size_t index, std::optional<MonoTime> deadline);

  // A disabled source is skipped until enabled again (the "done marks" of a
  // multi-step wait). A dropped source stays dropped.
  void set_enabled(std::size_t index, bool enabled);
  bool dropped(std::size_t index) const { return slots_.at(index).dropped; }
  std::size_t size() const { return slots_.size(); }

  // One pass without waiting: the index of a ready (or just-closed) source.
  std::optional<std::size_t> poll_once();
  // Waits for one; npos when no enabled source could ever become ready.
  asio::awaitable<std::size_t> next();

 private:
  struct Slot {
    std::shared_ptr<SelectSource> source;  // null for a deadline
    std::optional<MonoTime> deadline;
    bool enabled = true;
    bool dropped = false;
  };
  bool can_fire(const Slot& s) const { return s.enabled && !s.dropped && (s.source || s.deadline); }

  MonotonicClock& clock_;
  std::shared_ptr<Doorbell> bell_;
  std::unique_ptr<Alarm> alarm_;
  std::mt19937_64 rng_;
  std::vector<Slot> slots_;
};

// Sleeps until `deadline` by `clock` (a select with one deadline source).
asio::awaitable<void> sleep_until(MonotonicClock& clock, MonoTime deadline);

}  // namespace runtime
