#pragma once
// Waiting in tests for what other threads or processes make true: one
// bounded wait (`eventually`), the same with a frame drawn before each look
// (`frames_until`), and the bare loop some rigs want under a lock of their
// own (`wait_until`). Each is bounded in time, and each tells on failure
// what it waited for and how long, so an assertion on it says more than
// "false".

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tal_test {

// The outcome of a bounded wait: true when the condition held in time.
// Reads as a bool; handed to ASSERT_TRUE / EXPECT_TRUE it fails with the
// thing waited for, the bound and the number of looks.
class Waited {
 public:
  Waited(bool held, std::string what, std::chrono::milliseconds limit, int looks)
      : held_(held), what_(std::move(what)), limit_(limit), looks_(looks) {}
  operator bool() const { return held_; }  // NOLINT: a wait reads as its outcome
  operator ::testing::AssertionResult() const {  // NOLINT
    if (held_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << limit_.count() << " ms"
                                         << (what_.empty() ? std::string() : " for " + what_) << "; it did not hold in "
                                         << looks_ << " looks";
  }
  bool held() const { return held_; }
  int looks() const { return looks_; }

 private:
  bool held_;
  std::string what_;
  std::chrono::milliseconds limit_;
  int looks_;
};

namespace detail {
// Calls `before` then looks at `cond` every `step` until it holds or `limit`
// has passed. The last look comes after the limit, so a condition that
// turns true right at the deadline still counts.
template <class Before, class F>
Waited wait_loop(std::string what, Before&& before, F&& cond, std::chrono::milliseconds limit,
                 std::chrono::milliseconds step) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int looks = 0;
  while (std::chrono::steady_clock::now() < until) {
    before();
    ++looks;
    if (static_cast<bool>(cond())) return Waited(true, std::move(what), limit, looks);
    std::this_thread::sleep_for(step);
  }
  before();
  ++looks;
  const bool held = static_cast<bool>(cond());
  return Waited(held, std::move(what), limit, looks);
}
}  // namespace detail

// Polls `cond` every `step` until it holds or `limit` has passed.
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
Waited eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
                  std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  return detail::wait_loop({}, [] {}, std::forward<F>(cond), limit, step);
}
// The same, named: `what` is what a failure says was waited for.
template <class F>
Waited eventually(std::string what, F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
                  std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  return detail::wait_loop(std::move(what), [] {}, std::forward<F>(cond), limit, step);
}

// Draws a frame (`frame()`: whatever one step of the rig is, a frame and
// the server lines it reads) and then looks at `ok`, every `step`, until
// `ok` holds or `limit` has passed. 16 ms: about sixty frames a second.
template <class Frame, class F>
Waited frames_until(Frame&& frame, F&& ok, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = std::chrono::milliseconds(16), std::string what = {}) {
  return detail::wait_loop(std::move(what), std::forward<Frame>(frame), std::forward<F>(ok), limit, step);
}

// The short poll of rigs whose threads answer within a few seconds: every
// 5 ms for up to `limit` (3 s unless told).
template <class F>
Waited wait_until(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  return detail::wait_loop({}, [] {}, std::forward<F>(cond), limit, std::chrono::milliseconds(5));
}

}  // namespace tal_test
