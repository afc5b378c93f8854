// The keys part: the typing grace, the unheard push-to-talk press, the
// on-screen button and the key capture.

#include "app/keys/keys.h"

#include "hotkey/hook_state.h"
#include "hotkey/hotkey_config.h"
#include "ui/voice_bar/voice_bar.h"
#include "uictx/queries.h"

namespace app {

namespace {
bool keys_online(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }
}  // namespace

hotkey::HotkeyConfig& Keys::hook() const { return hook_config_ ? *hook_config_ : hotkey::config(); }

void Keys::take_frame_keys(uictx::Context& ctx) {
  frame_keys_.events.clear();
  // Unnamed keys too: the capture refuses them instead of waiting on.
  for (auto& k : uictx::key_presses(ctx)) frame_keys_.events.push_back({std::move(k.name), true, k.repeat});
  frame_keys_.any_key_down = uictx::any_key_held(ctx);
}

bool Keys::step_capture(bool settings_open, state::Settings& settings) {
  frame_keys_.settings_open = settings_open;
  return hotkey::capture_step(capture_, frame_keys_, settings, hook());
}

void Keys::publish_screen_ptt() const {
  if (core_.screen_ptt) core_.screen_ptt->store(screen_ptt_held_, std::memory_order_relaxed);
}

bool Keys::typing_now(uictx::Context& ctx) const {
  // A field of the main window counts while that window has the input
  // focus; a field of another window of ours, while that one has it.
  const bool main_typing = uictx::viewport_focused(ctx) && seams_.text_focus && seams_.text_focus();
  return main_typing || (seams_.other_window_text_focus && seams_.other_window_text_focus());
}

void Keys::step_grace(uictx::Context& ctx) {
  hook().grace_until_ms.store(typing_now(ctx) ? seams_.hotkey_clock_ms() + kHotkeyGraceMs : 0);
}

void Keys::renew_grace(uictx::Context& ctx) {
  // Asked again, not taken from the last frame: a window of ours that
  // closed with its field holding the keyboard leaves that frame's answer
  // behind, and with no frame after it (the focus went to another program)
  // a renewal from it would keep the keys deaf for good. A field that
  // still holds the keyboard without frames keeps its grace ahead.
  if (typing_now(ctx)) hook().grace_until_ms.store(seams_.hotkey_clock_ms() + kHotkeyGraceMs);
}

std::optional<std::string> Keys::press_not_heard(const state::StateSnapshot& s) {
  const std::uint32_t presses = hook().ptt_presses.load();
  const bool key_pressed = presses != seen_ptt_presses_;
  seen_ptt_presses_ = presses;
  const bool screen_pressed = screen_ptt_held_ && !screen_ptt_was_held_;
  screen_ptt_was_held_ = screen_ptt_held_;
  if (!(key_pressed || screen_pressed)) return std::nullopt;
  // Only where the press would have sent: on air, in push-to-talk mode.
  const bool vox = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::vox_enabled);
  if (!keys_online(s) || !s.self_voice_active || vox) return std::nullopt;
  // A microphone that did not open is told first: unmuting would not help.
  if (s.mic_failure) return ui::mic_failure_line(*s.mic_failure);
  if (s.self_muted) return std::string(kPttWhileMuted);
  return std::nullopt;
}

}  // namespace app
