#pragma once
// The device-key binding after account logins, for the whole run of the
// network side (every session shares one gate): at most one
// identity-provider request at a time, one per change of the token, and
// the starts of two requests at least kKeyBindingSpacing apart. A token
// that comes while a request is open or waits is kept as the one next
// request, replacing any kept before: a server repeating AuthResult with
// ever new tokens (some 20 a second) costs the provider one request now
// and one for the newest token later, not one per message. Thread-safe:
// the session offers on its thread, the binding task starts on a worker.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace net {

inline constexpr std::chrono::milliseconds kKeyBindingSpacing{2000};

class KeyBindingGate {
 public:
  using Clock = std::chrono::steady_clock;

  // A token from an AuthResult. True: the caller starts the binding task
  // (key_binding_run); false: a task exists and takes the token in turn,
  // or it is the token last asked for and nothing is to be done.
  bool offer(std::string token);
  // When the task may start its next request.
  Clock::time_point next_start() const;
  // The token to bind now, recorded as started at `now`; none: nothing
  // waits, and the task ends (the next offer starts another).
  std::optional<std::string> begin(Clock::time_point now);

 private:
  mutable std::mutex mutex_;
  bool task_ = false;                 // a task runs: binding or waiting for its turn
  std::optional<std::string> last_;   // the token of the last request started
  std::optional<std::string> next_;   // the newest token not yet asked for
  std::optional<Clock::time_point> last_start_;
};

}  // namespace net
