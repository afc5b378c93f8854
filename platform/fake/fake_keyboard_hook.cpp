/*
 * Queues key events and delivers them on the thread that sits in run(), which blocks until stop().
 */
#include "fake/fake_keyboard_hook.h"

namespace platform::fake {

void FakeKeyboardHook::run(const std::function<void(const RawKeyEvent&)>& on_event) {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopped_ || !events_.empty(); });
    while (!events_.empty()) {
      const RawKeyEvent e = events_.front();
      events_.pop_front();
      // Unlocked during the callback, so it may call push() or stop() without deadlock.
      lock.unlock();
      on_event(e);
      lock.lock();
    }
    // Tested after the queue drains, so events pushed before stop() still arrive.
    if (stopped_) return;
  }
}

void FakeKeyboardHook::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}

void FakeKeyboardHook::push(RawKeyEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  cv_.notify_all();
}

}  // namespace platform::fake
