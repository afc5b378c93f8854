#pragma once
// Hotkey capture: the settings window starts it for one row (push-to-talk,
// mute or deafen), and every frame after the main window is drawn this step
// reads the frame's key events. The press that started the capture never
// counts: the capture arms only once every key has been released. GUI
// thread; the drawing of the rows is the settings window's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/hotkey_config.h"
#include "state/settings/settings.h"

namespace hotkey {

enum class CaptureTarget : std::uint8_t { PushToTalk = 0, Mute = 1, Deafen = 2, None = 3 };

struct CaptureState {
  CaptureTarget target = CaptureTarget::None;
  bool armed = false;
  std::optional<std::string> message;  // refusal shown under the hotkey rows

  // What the settings window does when a row's button is clicked.
  void start(CaptureTarget row) {
    target = row;
    armed = false;
    message.reset();
  }
};

struct CaptureKey {
  std::string name;  // the system's key name ("Space", "F5", "A", "ArrowLeft" ...); empty: a key without one
  bool pressed = false;
  bool repeat = false;
};

struct CaptureFrame {
  bool settings_open = false;
  bool any_key_down = false;      // some key is held in this frame
  std::vector<CaptureKey> events;  // the frame's key events in order
};

// One frame. Returns true when a key was stored: the settings and `cfg`
// changed and the caller saves the settings.
bool capture_step(CaptureState& state, const CaptureFrame& frame, state::Settings& settings, HotkeyConfig& cfg);

}  // namespace hotkey
