#pragma once
// The "talvorin-hotkey" thread: it installs the platform keyboard hook and
// feeds every key event to the state machine of hook_state.h. In the
// program the thread lives until the process ends (spawn); tests hold a
// HookThread and stop it.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <tl/expected.hpp>

#include "hotkey/hotkey_config.h"
#include "keyboard_hook.h"
#include "state/settings/settings.h"

namespace hotkey {

using HookFactory =
    std::function<tl::expected<std::unique_ptr<platform::KeyboardHook>, platform::PlatformError>()>;

class HookThread {
 public:
  // Starts the thread; the hook is made on it. When making it fails, the
  // thread logs "[hotkey] не удалось установить low-level хук клавиатуры"
  // and ends, and the program runs without global hotkeys.
  static std::unique_ptr<HookThread> start(HotkeyConfig& cfg, HookFactory make);
  ~HookThread();  // stops the hook and joins
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;

  // True once the hook is installed, false when it failed or the wait timed out.
  bool wait_installed(std::chrono::milliseconds timeout);

 private:
  HookThread() = default;
  std::thread thread_;
  // The installed hook (null when it failed), shared with the thread so
  // that the destructor can stop it.
  std::shared_future<std::shared_ptr<platform::KeyboardHook>> made_;
};

// The program's hook thread on config() and the session's display. Never
// stopped; a second call does nothing.
void spawn();

// The application object's start-up of the hotkeys, once per application:
// the first call fills the set-once slots and spawns the thread (`spawn_fn`,
// spawn() in the program); every call then sets the three key codes from
// the settings, clears the transmit flag and the down flags, and applies the
// wave-key setting.
void start_up(HotkeyConfig& cfg, CommandSender command_tx, std::shared_ptr<std::atomic<bool>> transmit_flag,
              const state::Settings& settings, const std::function<void()>& spawn_fn);

}  // namespace hotkey
