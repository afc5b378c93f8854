#pragma once
// SharedState: the one State of the run behind its one lock, shared by
// reference counting between the application object and the core; and
// RepaintHook, the callback that makes the user interface draw again.
//
// Thread contract: any thread may call any member. The lock is held only
// while a body below runs, never across a wait, and never while the repaint
// hook runs (the hook takes the lock itself). A body that throws leaves the
// lock poisoned: the exception goes on to the thread's fault handling, and
// every later access throws StatePoisoned, an internal fault with no
// recovery path.
//
// Four ways in, named by what the body does:
//   read(body)           body(const State&); returns a copy of what it needs
//   take(&State::field)  moves a one-shot value out and leaves it empty
//   change(hook, body)   every change the user interface must see:
//                          1. lock  2. change the fields  3. revision += 1
//                          4. unlock  5. hook()
//   change_quietly(body) the writes that do not move the revision: history
//                        settings, the proxy retry record, fields the user
//                        interface keeps for itself (it is drawing anyway)
// Only change() and change_without_repaint() move the revision; the lock
// itself is not handed out.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "state/shared/state.h"

namespace state {

class StatePoisoned : public std::logic_error {
 public:
  StatePoisoned() : std::logic_error("State lock poisoned: a thread failed while changing the state") {}
};

// A shared callable: copies share one function, callable from any thread.
// A default-constructed hook does nothing.
class RepaintHook {
 public:
  RepaintHook() = default;
  explicit RepaintHook(std::function<void()> fn)
      : fn_(fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr) {}
  void operator()() const {
    if (fn_) (*fn_)();
  }

 private:
  std::shared_ptr<const std::function<void()>> fn_;
};

class SharedState {
  // A body's result must not point into the State: it would outlive the lock.
  template <class R>
  static constexpr bool kOwnsResult = !std::is_reference_v<R> && !std::is_pointer_v<std::remove_cvref_t<R>>;

 public:
  explicit SharedState(WallClock clock = system_wall_ms) : state_(std::move(clock)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // A read: `body` sees the State as const and returns what it needs by
  // value (or nothing). Throws StatePoisoned after a failed change.
  template <class F>
  std::invoke_result_t<F&, const State&> read(F&& body) {
    using R = std::invoke_result_t<F&, const State&>;
    static_assert(kOwnsResult<R>, "read(): return a copy, not a reference or pointer into the State");
    Guard g = lock();
    return body(std::as_const(*g));
  }

  // Takes a one-shot value (the "taken by the app" fields of State, such as
  // join_denied): returns it and leaves a default one (empty) behind. No
  // revision step: the taker is the value's one reader.
  template <class T>
  T take(T State::*field) {
    Guard g = lock();
    return std::exchange((*g).*field, T{});
  }

  // The full change protocol; returns what `body` returns.
  template <class F>
  std::invoke_result_t<F&, State&> change(const RepaintHook& hook, F&& body) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, State&>>) {
      change_without_repaint(std::forward<F>(body));
      hook();
    } else {
      auto result = change_without_repaint(std::forward<F>(body));
      hook();
      return result;
    }
  }

  // Steps 1-4 only: for writers on the user-interface thread, which is
  // drawing anyway.
  template <class F>
  std::invoke_result_t<F&, State&> change_without_repaint(F&& body) {
    using R = std::invoke_result_t<F&, State&>;
    static_assert(kOwnsResult<R>, "change(): return a copy, not a reference or pointer into the State");
    Guard g = lock();
    if constexpr (std::is_void_v<R>) {
      body(*g);
      ++g->revision_;
    } else {
      R result = body(*g);
      ++g->revision_;
      return result;
    }
  }

  // Steps 1-4 of a change the user interface makes only sometimes: the
  // revision moves by one when `body` reports that it changed something.
  template <class F>
  bool change_when(F&& body) {
    static_assert(std::is_same_v<std::invoke_result_t<F&, State&>, bool>, "change_when(): the body says whether it changed");
    Guard g = lock();
    const bool changed = body(*g);
    if (changed) ++g->revision_;
    return changed;
  }

  // A write that leaves the revision where it is, so no snapshot is rebuilt
  // for it: only for the fields the screens never show (history settings,
  // the proxy retry record) or that the user interface keeps for itself.
  // Anything a screen draws goes through change().
  template <class F>
  std::invoke_result_t<F&, State&> change_quietly(F&& body) {
    using R = std::invoke_result_t<F&, State&>;
    static_assert(kOwnsResult<R>, "change_quietly(): return a copy, not a reference or pointer into the State");
    Guard g = lock();
    return body(*g);
  }

  // The state's wall clock, read without the lock (the clock is fixed at
  // construction): for time stamps taken before a change.
  std::uint64_t wall_ms() const { return state_.now_ms(); }

  // True when the calling thread holds the lock (checks and tests).
  bool held_by_this_thread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  // Holds the lock for its lifetime; poisons it when destroyed by an
  // exception that started while it was held.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)), uncaught_(other.uncaught_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!cell_) return;
      if (std::uncaught_exceptions() > uncaught_) cell_->poisoned_.store(true, std::memory_order_relaxed);
      cell_->owner_.store(std::thread::id(), std::memory_order_relaxed);
      cell_->mutex_.unlock();
    }
    State& operator*() const { return cell_->state_; }
    State* operator->() const { return &cell_->state_; }

   private:
    friend class SharedState;
    explicit Guard(SharedState* cell) : cell_(cell), uncaught_(std::uncaught_exceptions()) {}
    SharedState* cell_;
    int uncaught_;
  };

  // Takes the lock. Throws StatePoisoned after a failed change.
  Guard lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_relaxed)) {
      mutex_.unlock();
      throw StatePoisoned();
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return Guard(this);
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::thread::id> owner_{};
  State state_;
};

using StateHandle = std::shared_ptr<SharedState>;

inline StateHandle make_shared_state(WallClock clock = system_wall_ms) {
  return std::make_shared<SharedState>(std::move(clock));
}

// The application object's hook: asks for a repaint of the current viewport,
// copies overlay_tiles under the lock, then asks for a repaint of each open
// overlay tile (the UI derives the tile's viewport id from
// "talvorin-overlay-tile" and the sender id). Both callbacks must be
// thread-safe and cheap.
RepaintHook make_repaint_hook(StateHandle cell, std::function<void()> repaint_current,
                              std::function<void(std::uint64_t sender)> repaint_tile);

}  // namespace state
