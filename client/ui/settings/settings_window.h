#pragma once
// The settings window: a fixed two-column body, the list of the eleven
// sections on the left and the selected section on the right. Pure decide,
// thin draw; what the user changed comes back as intents App applies (the
// settings copy, the voice engine's live preferences, the device choice).
// GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/settings.h"
#include "theme/palette.h"
#include "ui/settings/settings_state.h"
#include "ui/voice_bar/voice_bar.h"
#include "uictx/context.h"

namespace state {
struct VoicePrefs;
}

namespace ui {

// Sections by their stored index; the list shows them in kSettingsListOrder.
enum class SettingsTab : std::uint8_t {
  Sound = 0,
  Microphone = 1,
  Profile = 2,
  Feedback = 3,
  Broadcast = 4,
  Controls = 5,
  Overlay = 6,
  Notifications = 7,
  Chat = 8,
  Account = 9,
  About = 10,
};
inline constexpr std::uint8_t kSettingsTabCount = 11;
inline constexpr std::uint8_t kSettingsListOrder[kSettingsTabCount] = {0, 1, 4, 8, 7, 5, 6, 2, 9, 3, 10};

// The window's sizes in points.
inline constexpr float kSettingsListWidth = 148, kSettingsContentWidth = 390;
inline constexpr float kSettingsButtonHeight = 32, kSettingsButtonRadius = 10;
inline constexpr float kSettingsInitialW = 600, kSettingsInitialH = 420;
// The largest height: the drawing area less 60, never under 220.
float settings_max_height(float area_height);

struct SettingsSectionButton {
  std::uint8_t index = 0;
  std::string label;  // icon, two spaces, title
  std::string item;   // "settings_tab#<index>"
  theme::Colour colour;
  bool selected = false;
};

// The voice preferences the panel changes live, one per Settings key of the
// same name (the engine hears each in the frame it changes).
enum class LiveKey : std::uint8_t {
  MasterVolume,
  BeepVolume,
  JitterMs,
  MicGain,
  VoxEnabled,
  VoxThreshold,
  VoxHangoverMs,
  NoiseSuppression,
  Agc,
  HighPass,
  EchoSuppression,
  NotifySound,
  NotifyDndInCall,
};
inline constexpr std::size_t kLiveKeyCount = 13;
struct LiveChange {
  LiveKey key = LiveKey::MasterVolume;
  float number = 0;         // the f32 keys
  std::uint32_t whole = 0;  // the u32 keys
  bool flag = false;        // the switches
};
// Stores the change into the Settings key / the VoicePrefs field it names,
// and into no other.
void store_live_change(state::Settings& settings, const LiveChange& change);
void store_live_change(state::VoicePrefs& prefs, const LiveChange& change);

// One device combo of "ЗВУК": "По умолчанию" (no name) first, then the
// names in list order.
struct DeviceCombo {
  std::string id;           // "in_dev" / "out_dev"
  std::string label;        // "Микрофон:" / "Динамики:"
  std::string closed_text;  // the chosen name, or "По умолчанию"
  std::vector<std::optional<std::string>> entries;
  std::optional<std::string> chosen;
};
DeviceCombo decide_device_combo(std::string id, std::string label, const std::vector<std::string>& names,
                                const std::optional<std::string>& chosen);
// Both choices after the popups, sent once when either differs from before.
struct DeviceChoice {
  std::optional<std::string> input, output;
};
std::optional<DeviceChoice> device_change(const std::optional<std::string>& input_before,
                                          const std::optional<std::string>& output_before,
                                          const std::optional<std::string>& input_now,
                                          const std::optional<std::string>& output_now);

// The latency readout under "Буфер голоса".
std::string voice_delay_readout(const VoiceDelayFigures& delay, std::uint32_t now_ms);

// The microphone section's numbers.
// The decaying peak: max(peak, level) (the level alone for a NaN peak) × 0.995.
float next_mic_peak(float peak, float level);
// The VOX warning, empty when none: VOX on, noise suppression off, a peak
// above 0.0005 and 0.8 × threshold above it.
std::string vox_warning(bool vox_enabled, bool noise_suppression, float threshold, float peak);
// "Задержка отпускания" in seconds → whole milliseconds, cut toward zero,
// clamped to the u32 range.
std::uint32_t hangover_ms_from_seconds(float seconds);

// A switch whose key only the settings copy holds (read by the code that
// shows notifications, tiles, video and chat).
struct FlagChange {
  bool state::Settings::*key = nullptr;
  bool value = false;
};

struct SettingsWindowInputs {
  float area_height = 0;          // the application window's drawing area, points
  bool confirm_pending = false;   // the main window holds a confirmation
  bool escape = false;            // the frame's one Escape flag
  theme::Colour accent = theme::Palette::TEXT;
  const state::Settings* settings = nullptr;  // App's copy (read only)
  std::vector<std::string> input_devices, output_devices;
  float mic_level = 0;
  VoiceDelayFigures delay;
  std::uint32_t now_ms = 0;  // the mixer's clock
};

struct SettingsWindowView {
  std::string title;  // gear, space, "НАСТРОЙКИ"
  float max_height = 0;
  bool close_now = false;  // Escape with no confirmation pending
  std::vector<SettingsSectionButton> sections;  // in list order
  std::uint8_t tab_at_start = 0;
  // "ЗВУК"
  DeviceCombo input, output;
  std::string latency;
  // "МИКРОФОН"
  float mic_level = 0, mic_peak_next = 0;
  std::string vox_warning;
  // the live values as they stand (App's settings copy)
  float master_volume = 1, beep_volume = 0.25f, mic_gain = 1, vox_threshold = 0.03f;
  std::uint32_t jitter_ms = 60, vox_hangover_ms = 800;
  bool vox_enabled = false, noise_suppression = true, agc = true, high_pass = true, echo_suppression = true;
  // "УВЕДОМЛЕНИЯ"
  bool notify_channel_messages = true, notify_dm = true, notify_mentions_only = false, notify_sound = true,
       notify_dnd_in_call = false;
};
SettingsWindowView decide_settings_window(const SettingsState& state, const SettingsWindowInputs& in);

struct SettingsWindowIntents {
  bool close = false;                       // the window closes this frame
  std::optional<std::uint8_t> tab;          // a section clicked
  std::vector<LiveChange> live;             // in the order the controls changed
  std::vector<FlagChange> flags;            // switches of the settings copy alone
  std::optional<DeviceChoice> devices;      // one SetDevices with both choices
  float mic_peak = 0;                       // the peak after this frame
};
// The window's frame: the section list writes a click into `state` before
// the content is drawn, so the content follows the click in that frame and
// the highlight (decided from the start of the frame) in the next.
SettingsWindowIntents draw_settings_window(uictx::Context& ctx, const SettingsWindowView& view, SettingsState& state);

}  // namespace ui
