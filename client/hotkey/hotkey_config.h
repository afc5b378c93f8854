#pragma once
// HotkeyConfig: what the GUI thread and the keyboard-hook thread share. One
// process-wide instance (config()); tests make their own. All fields are
// sequentially consistent atomics or set-once slots.
//
// Thread contract:
// - the GUI thread writes the key codes, grace_until_ms and the wave flag;
// - the hook thread owns ptt_held, the *_down flags, held_waves and
//   current_wave (set_wave_keys_enabled on the GUI thread also writes the
//   last two, by exchange, so a wave is never sent twice in a row);
// - command_tx and transmit_flag are filled before the hook thread starts
//   and never change afterwards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/commands/net_command.h"

namespace hotkey {

// What the hook asks of the core: the core's own commands ToggleMute,
// ToggleDeafen, ToggleBoard and SetActiveFreq.
using HookCommand = net::NetCommand;

// The hook's own copy of the command sender: never blocks, drops commands
// when the core is gone.
using CommandSender = std::function<void(const HookCommand&)>;

struct HotkeyConfig {
  std::atomic<std::uint32_t> ptt_vk{0};     // 0 = none
  std::atomic<std::uint32_t> mute_vk{0};
  std::atomic<std::uint32_t> deafen_vk{0};
  std::atomic<bool> ptt_held{false};
  std::atomic<bool> mute_down{false};       // a press acts only when this was false
  std::atomic<bool> deafen_down{false};
  std::atomic<bool> f11_down{false};
  std::atomic<bool> wave_keys_enabled{false};
  std::atomic<std::uint32_t> held_waves{0};     // bit (vk & 15) while F1..F10 is held
  std::atomic<std::uint32_t> current_wave{0};   // 1..10, 0 = none
  std::atomic<std::uint64_t> grace_until_ms{0};  // hotkey clock; 0 = no grace
  // Push-to-talk presses that held the key down (not inside the grace):
  // the GUI thread tells the user when one meets a muted microphone.
  std::atomic<std::uint32_t> ptt_presses{0};
  std::atomic<bool> installed{false};

  // Set-once slots.
  CommandSender command_tx;
  std::shared_ptr<std::atomic<bool>> transmit_flag;  // NetHandle's push-to-talk flag
};

// The process-wide instance.
HotkeyConfig& config();

// The hotkey clock: whole milliseconds since its first use (monotonic).
std::uint64_t clock_ms();

}  // namespace hotkey
