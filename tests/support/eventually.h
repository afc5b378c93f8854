#pragma once
// Waiting in tests for what other threads or processes make true.

#include <chrono>
#include <thread>

namespace tal_test {

// Polls `cond` every `step` until it holds (true) or `limit` has passed
// (false). The last look comes after the limit, so a condition that turns
// true right at the deadline still counts.
template <class F>
bool eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

}  // namespace tal_test
