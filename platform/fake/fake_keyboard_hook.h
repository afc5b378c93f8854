#pragma once
// A keyboard hook for tests: events pushed with press()/release() come out
// of run() on the hook thread, in order. Thread-safe.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "keyboard_hook.h"

namespace platform::fake {

class FakeKeyboardHook final : public KeyboardHook {
 public:
  void run(const std::function<void(const RawKeyEvent&)>& on_event) override;
  void stop() override;
  void push(RawKeyEvent event);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<RawKeyEvent> events_;
  bool stopped_ = false;
};

}  // namespace platform::fake
