#pragma once
// The hook's state machine: one key event in, voice actions out. Called on
// the hook thread for every key event the platform reports; it only reads
// and exchanges atomics and hands commands to the sender, so it never waits
// for the GUI thread. The platform passes every key on (nothing is
// swallowed); this only observes.
//
// Per event, in this order:
//   push-to-talk key  down -> held (ignored inside the grace period), up -> released
//   F1..F10 (when enabled)  down -> that wave (the latest press wins); up ->
//                           the highest key still held, 0 when none
//   mute / deafen key  down (outside grace, not a repeat) -> toggle
//   F11                down (not a repeat) -> toggle the board
// A repeated key-down (auto-repeat) of a held key sends nothing more.

#include <cstdint>

#include "hotkey/hotkey_config.h"

namespace hotkey {

struct KeyEvent {
  std::uint32_t vk = 0;  // Windows virtual-key code
  bool down = false;
};

void hook_proc(HotkeyConfig& cfg, const KeyEvent& event, std::uint64_t now_ms);

// Sends SetActiveFreq with `wave` when a sender is set.
void send_wave(HotkeyConfig& cfg, std::uint8_t wave);

// true only stores the flag; false also drops the held wave keys and, when a
// wave was selected, selects 0 (sent once), then applies the transmit rule.
void set_wave_keys_enabled(HotkeyConfig& cfg, bool enabled);

// Transmit rule: the flag is ptt_held OR a wave selected.
void apply_transmit_rule(HotkeyConfig& cfg);

}  // namespace hotkey
