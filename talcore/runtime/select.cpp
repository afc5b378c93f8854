/*
 * Waits on a set of sources and deadlines by alternating a polling pass with a sleep on one shared
 * doorbell. Sources and the alarm only ring the bell; which slot is ready is decided afresh by
 * poll_once() after each wake.
 */
#include "runtime/select.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/io_executor.h"

namespace runtime {

Select::Select(asio::any_io_executor ex, MonotonicClock& clock, std::optional<std::uint64_t> seed)
    : clock_(clock), bell_(std::make_shared<Doorbell>(ex)), rng_(seed ? *seed : std::random_device{}()) {
  alarm_ = clock_.make_alarm(bell_, IoExecutor{ex});
}

Select::~Select() {
  // The alarm first: it holds the bell too and may ring it.
  alarm_.reset();
  bell_->close();
}

std::size_t Select::add(std::shared_ptr<SelectSource> source) {
  source->attach(bell_);
  // Slots are never erased, so an index stays valid even after its source is dropped.
  slots_.push_back(Slot{std::move(source), std::nullopt, true, false});
  return slots_.size() - 1;
}

std::size_t Select::add_deadline(std::optional<MonoTime> deadline) {
  slots_.push_back(Slot{nullptr, deadline, true, false});
  return slots_.size() - 1;
}

void Select::set_deadline(std::size_t index, std::optional<MonoTime> deadline) { slots_.at(index).deadline = deadline; }

void Select::set_enabled(std::size_t index, bool enabled) { slots_.at(index).enabled = enabled; }

std::optional<std::size_t> Select::poll_once() {
  const std::size_t n = slots_.size();
  if (n == 0) return std::nullopt;
  // With 4 slots and a start of 2, the pass visits 2, 3, 0, 1.
  const std::size_t start = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  const MonoTime now = clock_.now();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (start + i) % n;
    Slot& s = slots_[k];
    if (!s.enabled || s.dropped) continue;
    if (!s.source) {
      // The deadline stays set, so later passes return this slot again until the caller moves,
      // clears or disables it.
      if (s.deadline && now >= *s.deadline) return k;
      continue;
    }
    switch (s.source->readiness()) {
      case Readiness::Ready:
        return k;
      case Readiness::Closed:
        s.dropped = true;
        return k;
      case Readiness::Pending:
        break;
    }
  }
  return std::nullopt;
}

asio::awaitable<std::size_t> Select::next() {
  for (;;) {
    // Reset before polling: a wake that lands after the poll is kept.
    bell_->reset();
    if (auto k = poll_once()) co_return *k;

    std::optional<MonoTime> earliest;
    bool any = false;
    for (const Slot& s : slots_) {
      if (!can_fire(s)) continue;
      any = true;
      // can_fire() has already ruled out a slot with neither source nor deadline, so the
      // dereference is valid.
      if (!s.source && (!earliest || *s.deadline < *earliest)) earliest = s.deadline;
    }
    if (!any) co_return npos;
    if (earliest) {
      alarm_->arm(*earliest);
    } else {
      // Forgets a deadline armed in an earlier round that no longer applies.
      alarm_->disarm();
    }
    co_await bell_->async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> sleep_until(MonotonicClock& clock, MonoTime deadline) {
  // One slot leaves no order to randomise, so a fixed seed spares the random_device read. The
  // clock must outlive the suspended coroutine.
  Select sel(co_await asio::this_coro::executor, clock, 0);
  sel.add_deadline(deadline);
  co_await sel.next();
}

}  // namespace runtime
