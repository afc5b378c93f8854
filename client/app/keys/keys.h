#pragma once
// The keys: the application object's part that meets the keyboard hook. It
// hands the hook the typing grace (while a text field of ours holds the
// keyboard, push-to-talk and the other global keys stay deaf), notices a
// push-to-talk press that could not be heard, carries the on-screen
// push-to-talk button to the voice engine, and runs the settings window's
// key capture on the frame's key presses. The hook's HotkeyConfig is the
// one cell the hook thread and the frame share; everything else here is
// the GUI thread's.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core_link.h"
#include "app/seams.h"
#include "hotkey/hotkey_capture.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "uictx/context.h"

namespace hotkey {
struct HotkeyConfig;
}

namespace app {

// How long the keys stay deaf after a text field of ours last held the keyboard.
inline constexpr std::uint64_t kHotkeyGraceMs = 1'500;
// Push-to-talk pressed while the microphone is muted: nothing goes out, and
// the notice says why for this long.
inline constexpr double kPttMutedNoticeS = 4.0;
inline constexpr const char* kPttWhileMuted = "Микрофон выключен — вас не слышно. Включите его кнопкой микрофона";

class Keys {
 public:
  Keys(const CoreLink& core, const Seams& seams) : core_(core), seams_(seams) {}

  // The cell the keyboard hook reads: the one given, or the process-wide one.
  void use_hook(hotkey::HotkeyConfig* config) { hook_config_ = config; }
  hotkey::HotkeyConfig& hook() const;

  // The frame's named key presses and whether a key is held, taken at the
  // frame's start before any screen removed its Escape.
  void take_frame_keys(uictx::Context& ctx);
  // The hotkey rows' capture on those presses; true when a key was stored
  // and the settings are to be saved.
  bool step_capture(bool settings_open, state::Settings& settings);
  hotkey::CaptureState& capture() { return capture_; }
  const hotkey::CaptureState& capture() const { return capture_; }

  // The on-screen push-to-talk as the bar's draw left it; published to the
  // voice engine once per frame.
  void set_screen_ptt(bool held) { screen_ptt_held_ = held; }
  bool screen_ptt_held() const { return screen_ptt_held_; }
  void publish_screen_ptt() const;

  // The typing grace written into the hook's own cell (grace_until_ms), at
  // the frame's end, so the hook and the frame never disagree about it.
  void step_grace(uictx::Context& ctx);
  // Between frames: renewed while a field still holds the keyboard (an idle
  // field builds no frames and the deadline would lapse), else left to lapse.
  void renew_grace(uictx::Context& ctx);

  // A push-to-talk press (key or the bar's button) since the last look that
  // met a microphone that did not open, or a muted one, where the press
  // would have sent: the notice that says which. Nothing otherwise.
  std::optional<std::string> press_not_heard(const state::StateSnapshot& s);

 private:
  // Whether a text field of ours holds the keyboard in a focused window.
  bool typing_now(uictx::Context& ctx) const;

  const CoreLink& core_;
  const Seams& seams_;
  hotkey::HotkeyConfig* hook_config_ = nullptr;
  hotkey::CaptureState capture_;
  hotkey::CaptureFrame frame_keys_;
  bool screen_ptt_held_ = false;
  bool screen_ptt_was_held_ = false;  // the bar's button as the last look left it
  std::uint32_t seen_ptt_presses_ = 0;  // the hook's press count already looked at
};

}  // namespace app
