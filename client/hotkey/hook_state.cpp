#include "hotkey/hook_state.h"

#include <bit>

#include "hotkey/key_names.h"
#include "runtime/process_wide.h"

namespace hotkey {
namespace {

void send(HotkeyConfig& cfg, const HookCommand& command) {
  if (cfg.command_tx) cfg.command_tx(command);
}

bool in_grace(const HotkeyConfig& cfg, std::uint64_t now_ms) {
  const std::uint64_t until = cfg.grace_until_ms.load();
  return until != 0 && now_ms < until;
}

void select_wave(HotkeyConfig& cfg, std::uint32_t wave) {
  if (cfg.current_wave.exchange(wave) != wave) send_wave(cfg, static_cast<std::uint8_t>(wave));
  apply_transmit_rule(cfg);
}

// A press acts once: only the event that flips the flag from up to down.
void toggle_on_press(HotkeyConfig& cfg, std::atomic<bool>& flag, bool down, const HookCommand& command) {
  if (!down) {
    flag.store(false);
    return;
  }
  if (!flag.exchange(true)) send(cfg, command);
}

}  // namespace

// The OS hook's callback has no context pointer to reach the config by,
// so it stays process-wide: in the registry, where a test can reset it.
HotkeyConfig& config() { return runtime::process_wide<HotkeyConfig>(); }

std::uint64_t clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  const auto since = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void apply_transmit_rule(HotkeyConfig& cfg) {
  if (cfg.transmit_flag) cfg.transmit_flag->store(cfg.ptt_held.load() || cfg.current_wave.load() != 0);
}

void send_wave(HotkeyConfig& cfg, std::uint8_t wave) { send(cfg, net::cmd::SetActiveFreq{wave}); }

void set_wave_keys_enabled(HotkeyConfig& cfg, bool enabled) {
  cfg.wave_keys_enabled.store(enabled);
  if (enabled) return;
  cfg.held_waves.store(0);
  if (cfg.current_wave.exchange(0) != 0) send_wave(cfg, 0);
  apply_transmit_rule(cfg);
}

void hook_proc(HotkeyConfig& cfg, const KeyEvent& event, std::uint64_t now_ms) {
  const std::uint32_t vk = event.vk;
  const bool down = event.down;

  // Push-to-talk.
  if (const std::uint32_t ptt = cfg.ptt_vk.load(); ptt != 0 && vk == ptt) {
    if (!(down && in_grace(cfg, now_ms))) {
      if (!cfg.ptt_held.exchange(down) && down) cfg.ptt_presses.fetch_add(1);
      apply_transmit_rule(cfg);
    }
  }

  // Waves F1..F10: bit (vk & 15) per key.
  if (cfg.wave_keys_enabled.load() && vk >= kVkF1 && vk <= kVkF10) {
    const std::uint32_t bit = 1u << (vk & 15);
    if (down) {
      const std::uint32_t before = cfg.held_waves.fetch_or(bit);
      if ((before & bit) == 0) select_wave(cfg, vk - (kVkF1 - 1));
    } else {
      const std::uint32_t before = cfg.held_waves.fetch_and(~bit);
      if ((before & bit) != 0) {
        const std::uint32_t still = before & ~bit;
        select_wave(cfg, still == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(still)));
      }
    }
  }

  // Mute and deafen: a key-down inside the grace period skips both.
  const bool graced_down = down && in_grace(cfg, now_ms);
  if (const std::uint32_t mute = cfg.mute_vk.load(); mute != 0 && vk == mute && !graced_down)
    toggle_on_press(cfg, cfg.mute_down, down, net::cmd::ToggleMute{});
  if (const std::uint32_t deafen = cfg.deafen_vk.load(); deafen != 0 && vk == deafen && !graced_down)
    toggle_on_press(cfg, cfg.deafen_down, down, net::cmd::ToggleDeafen{});

  // The board key ignores the grace period and the wave switch.
  if (vk == kVkF11) toggle_on_press(cfg, cfg.f11_down, down, net::cmd::ToggleBoard{});
}

}  // namespace hotkey
