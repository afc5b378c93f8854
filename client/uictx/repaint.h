#pragma once
// RepaintScheduler: who wants the next frame, and when. The GUI loop sleeps
// in the window system's wait until the earliest deadline (or forever when
// none is set); a request from another thread wakes it at once.
//
// Thread contract: request_* and current() from any thread (they take a
// short lock and call the waker outside it); take_due, next_deadline and
// set_current from the GUI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <atomic>
#include <string_view>

namespace uictx {

using ViewportId = std::uint64_t;
inline constexpr ViewportId kMainViewport = 0;

// The viewport of the overlay tile of `sender`, and of a named window.
ViewportId overlay_tile_viewport(std::uint64_t sender);
ViewportId named_viewport(std::string_view name);

class RepaintScheduler {
 public:
  using Clock = std::function<double()>;  // monotonic seconds
  // `wake` interrupts the GUI loop's wait (glfwPostEmptyEvent); it must be
  // callable from any thread. `observer`, when set, sees every request in
  // order (diagnostics and tests).
  explicit RepaintScheduler(std::function<void()> wake, Clock clock = {},
                            std::function<void(ViewportId)> observer = {});

  void request_repaint(ViewportId id) { request_repaint_after(id, 0.0); }
  // Keeps the earliest of all pending deadlines of the viewport.
  void request_repaint_after(ViewportId id, double seconds);

  // The earliest pending deadline of any viewport, in the clock's seconds.
  std::optional<double> next_deadline() const;
  // Seconds the loop may sleep from now: none = until an event arrives.
  std::optional<double> wait_timeout() const;
  // True when a repaint of `id` is due now; clears it.
  bool take_due(ViewportId id);
  // Forgets every pending request of a viewport that closed.
  void forget(ViewportId id);
  // A repaint now of the main viewport and of every viewport the loop has
  // asked about (take_due) and not forgotten.
  void request_repaint_every_viewport();

  // The viewport being drawn at this moment (the main one between frames).
  void set_current(ViewportId id) { current_.store(id, std::memory_order_relaxed); }
  ViewportId current() const { return current_.load(std::memory_order_relaxed); }

  double now() const { return clock_(); }

 private:
  std::function<void()> wake_;
  Clock clock_;
  std::function<void(ViewportId)> observer_;
  mutable std::mutex mutex_;
  std::map<ViewportId, double> due_;
  std::set<ViewportId> seen_;  // the viewports take_due was asked about
  std::atomic<ViewportId> current_{kMainViewport};
};

}  // namespace uictx
