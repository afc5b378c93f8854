#pragma once
// The global keyboard hook, in place of a Windows low-level keyboard hook:
// it reports every key press and release of the session, whichever window
// has the focus, and never swallows a key (it only observes). Key codes are
// Windows virtual-key codes; each backend maps its own key symbols.
//
// Thread contract: run() blocks on the thread that calls it (the hook
// thread) and calls on_event there; keep on_event short. stop() may be
// called from any thread and makes run() return.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform_error.h"

namespace platform {

struct RawKeyEvent {
  std::uint32_t vk = 0;  // Windows virtual-key code
  bool down = false;

  friend bool operator==(const RawKeyEvent&, const RawKeyEvent&) = default;
};

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  virtual void run(const std::function<void(const RawKeyEvent&)>& on_event) = 0;
  virtual void stop() = 0;
};

// The session's display ($DISPLAY when `display` is empty). Fails when there
// is no display or it cannot report raw key events.
tl::expected<std::unique_ptr<KeyboardHook>, PlatformError> make_keyboard_hook(
    const std::optional<std::string>& display = std::nullopt);

}  // namespace platform
