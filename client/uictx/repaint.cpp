/*
 * Keeps at most one deadline per viewport in a map under a mutex. Requests add an entry or pull it
 * forward, the loop sizes its sleep by the earliest one, and take_due removes an entry once its
 * time has come. The wake and observer callbacks run after the lock is released, so one that
 * enters the scheduler again does not deadlock.
 */
#include "uictx/repaint.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "uictx/ui_memory.h"

namespace uictx {

ViewportId overlay_tile_viewport(std::uint64_t sender) { return memory_id("talvorin-overlay-tile", sender); }
ViewportId named_viewport(std::string_view name) { return memory_id(name); }

RepaintScheduler::RepaintScheduler(std::function<void()> wake, Clock clock, std::function<void(ViewportId)> observer)
    : wake_(std::move(wake)), clock_(std::move(clock)), observer_(std::move(observer)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

void RepaintScheduler::request_repaint_after(ViewportId id, double seconds) {
  const double at = clock_() + std::max(0.0, seconds);
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    // The earliest deadline before this one (none: infinity).
    double before = std::numeric_limits<double>::infinity();
    // Must run before the insert below, or the new deadline would be compared with itself. With
    // 5.0 and 8.0 pending, a request moving the second to 6.0 is stored but wakes nothing.
    for (const auto& [other, due] : due_) before = std::min(before, due);
    auto [it, inserted] = due_.try_emplace(id, at);
    if (!inserted) it->second = std::min(it->second, at);
    earlier = at < before;
  }
  if (observer_) observer_(id);
  // Only a deadline earlier than the one the loop already sleeps towards
  // needs to interrupt its wait.
  if (earlier && wake_) wake_();
}

std::optional<double> RepaintScheduler::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (due_.empty()) return std::nullopt;
  double best = due_.begin()->second;
  for (auto& [id, at] : due_) best = std::min(best, at);
  return best;
}

std::optional<double> RepaintScheduler::wait_timeout() const {
  auto d = next_deadline();
  if (!d) return std::nullopt;
  return std::max(0.0, *d - clock_());
}

bool RepaintScheduler::take_due(ViewportId id) {
  const double now = clock_();
  std::lock_guard lock(mutex_);
  // Recorded even when nothing is due, so request_repaint_every_viewport also reaches idle
  // viewports.
  seen_.insert(id);
  auto it = due_.find(id);
  if (it == due_.end() || it->second > now) return false;
  due_.erase(it);
  return true;
}

void RepaintScheduler::forget(ViewportId id) {
  std::lock_guard lock(mutex_);
  due_.erase(id);
  seen_.erase(id);
}

void RepaintScheduler::request_repaint_every_viewport() {
  std::vector<ViewportId> ids;
  {
    std::lock_guard lock(mutex_);
    // Copied out because request_repaint takes the same non-recursive mutex.
    ids.assign(seen_.begin(), seen_.end());
  }
  if (std::find(ids.begin(), ids.end(), kMainViewport) == ids.end()) ids.push_back(kMainViewport);
  for (ViewportId id : ids) request_repaint(id);
}

}  // namespace uictx
