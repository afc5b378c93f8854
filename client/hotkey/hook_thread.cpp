#include "hotkey/hook_thread.h"

#include <mutex>

#include "clientlog/client_log.h"
#include "hotkey/hook_state.h"
#include "hotkey/hotkey_texts.h"
#include "hotkey/key_names.h"
#include "runtime/thread_name.h"

namespace hotkey {

std::unique_ptr<HookThread> HookThread::start(HotkeyConfig& cfg, HookFactory make) {
  std::unique_ptr<HookThread> t(new HookThread);
  std::promise<std::shared_ptr<platform::KeyboardHook>> promise;
  t->made_ = promise.get_future().share();
  t->thread_ = std::thread([&cfg, make = std::move(make), promise = std::move(promise)]() mutable {
    runtime::set_thread_name("talvorin-hotkey");
    auto hook = make();
    if (!hook) {
      clientlog::append_line(texts::kHookFailed);
      promise.set_value(nullptr);
      return;
    }
    std::shared_ptr<platform::KeyboardHook> shared(std::move(*hook));
    promise.set_value(shared);
    shared->run([&cfg](const platform::RawKeyEvent& e) { hook_proc(cfg, KeyEvent{e.vk, e.down}, clock_ms()); });
  });
  return t;
}

bool HookThread::wait_installed(std::chrono::milliseconds timeout) {
  if (made_.wait_for(timeout) != std::future_status::ready) return false;
  return made_.get() != nullptr;
}

HookThread::~HookThread() {
  // get() waits for the factory when it still runs (opening a display is
  // bounded); a hook stopped before run() starts returns at once.
  if (auto hook = made_.get()) hook->stop();
  if (thread_.joinable()) thread_.join();
}

void spawn() {
  // Kept out of the registry: one OS hook a process, a thread and not a
  // value (tests start HookThreads of their own with a fake hook).
  static std::once_flag once;
  std::call_once(once, [] {
    // Intentionally never destroyed: the hook lives as long as the process.
    static HookThread* forever = HookThread::start(config(), [] { return platform::make_keyboard_hook(); }).release();
    (void)forever;
  });
}

void start_up(HotkeyConfig& cfg, CommandSender command_tx, std::shared_ptr<std::atomic<bool>> transmit_flag,
              const state::Settings& settings, const std::function<void()>& spawn_fn) {
  if (!cfg.installed.exchange(true)) {
    cfg.command_tx = std::move(command_tx);
    cfg.transmit_flag = std::move(transmit_flag);
    spawn_fn();
  }
  cfg.ptt_vk.store(vk_from_name(settings.ptt_key).value_or(0));
  cfg.mute_vk.store(vk_from_name(settings.mute_key).value_or(0));
  cfg.deafen_vk.store(vk_from_name(settings.deafen_key).value_or(0));
  if (cfg.transmit_flag) cfg.transmit_flag->store(false);
  cfg.mute_down.store(false);
  cfg.deafen_down.store(false);
  set_wave_keys_enabled(cfg, settings.radio_keys);
}

}  // namespace hotkey
