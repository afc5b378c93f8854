#include "net/connection/key_binding_gate.h"

namespace net {

bool KeyBindingGate::offer(std::string token) {
  std::lock_guard g(mutex_);
  if (task_) {
    // The newest token wins; the one asked last again means nothing is left to ask.
    if (last_ == token) {
      next_.reset();
    } else {
      next_ = std::move(token);
    }
    return false;
  }
  if (last_ == token) return false;
  next_ = std::move(token);
  task_ = true;
  return true;
}

KeyBindingGate::Clock::time_point KeyBindingGate::next_start() const {
  std::lock_guard g(mutex_);
  return last_start_ ? *last_start_ + kKeyBindingSpacing : Clock::time_point::min();
}

std::optional<std::string> KeyBindingGate::begin(Clock::time_point now) {
  std::lock_guard g(mutex_);
  if (!next_) {
    task_ = false;
    return std::nullopt;
  }
  last_ = std::exchange(next_, std::nullopt);
  last_start_ = now;
  return last_;
}

}  // namespace net
