#pragma once
// The voice bar's six round buttons (on air, microphone, deafen, broadcast,
// settings, leave the server), the channel-return notice and one
// broadcaster's stream-sound controls. Each decide is pure: the snapshot and
// the few App and voice-engine values it needs come in as values, and every
// button's look and effect comes out. The draws render the views and return
// what was clicked; App carries it out (the commands, the deafened flag in
// the shared voice settings, the broadcast, the picker, the settings window,
// leaving the server). GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

// The bar's frame at the foot of the channel column and in the narrow
// header: its fill, corner radius, inner margin and whole height.
inline constexpr float kVoiceBarFrameRadius = 10;
inline constexpr float kVoiceBarFramePad = 6;
inline constexpr float kVoiceBarButtonSide = 28;
inline constexpr float kVoiceBarGap = 2;        // between two buttons, and between two rows
inline constexpr float kVoiceBarGroupGap = 4;   // more before the settings button
inline constexpr float kVoiceBarFrameHeight = kVoiceBarButtonSide + 2 * kVoiceBarFramePad;  // one row

// A channel column too narrow for the six in one row wraps them: how many
// fit in a row of a frame `frame_width` wide (1 to 6), and the frame's
// height for that.
std::size_t voice_bar_per_row(float frame_width);
float voice_bar_frame_height(float frame_width);

struct VoiceBarInputs {
  bool deafened = false;           // VoicePrefs::deafened, read under its lock this frame
  bool broadcast_running = false;  // a camera or screen worker exists with its running flag set
  bool broadcast_paused = false;   // a broadcast waits to be resumed after the reconnect
  theme::Colour accent = theme::Palette::TEXT;
};

// What a click on a button asks of App.
enum class VoiceBarAction : unsigned char {
  Send,           // post `command`
  ToggleDeafen,   // flip VoicePrefs::deafened (and State::self_deafened); no command, no tone
  StopBroadcast,  // App's broadcast stop
  TogglePicker,   // open or close the broadcast source picker
  OpenSettings,   // the settings window
  LeaveServer,    // stop the broadcast, then the offline screen with the picker, then Disconnect
};

struct VoiceBarButton {
  std::string label;  // the registered test label, "voice_bar:<name>"
  std::uint32_t icon = 0;
  std::string glyph;  // UTF-8 of `icon`
  theme::Colour colour;
  std::string tooltip;
  VoiceBarAction action = VoiceBarAction::Send;
  std::optional<net::NetCommand> command;  // Send only
};

struct VoiceBarView {
  std::vector<VoiceBarButton> buttons;  // the six, left to right
};

struct VoiceBarIntents {
  std::vector<net::NetCommand> commands;
  bool toggle_deafen = false;
  bool stop_broadcast = false;
  bool toggle_picker = false;
  bool open_settings = false;
  bool leave_server = false;
};

// The six buttons for the frame's snapshot: on air and the microphone send
// the opposite of what the snapshot shows (the next snapshot shows the
// change), deafen flips the shared flag, the broadcast button stops a
// running broadcast or opens the picker.
VoiceBarView decide_voice_bar(const state::StateSnapshot& snapshot, const VoiceBarInputs& in);
// A clicked button into the bar's intents.
void apply_voice_bar_click(const VoiceBarButton& button, VoiceBarIntents& out);
// The row of buttons at the cursor (spacing 2, 4 more before the settings
// button; `per_row` to a row), each registered under its label.
VoiceBarIntents draw_voice_bar(uictx::Context& ctx, const VoiceBarView& view, std::size_t per_row = 6);
// The same inside its frame (RGB(35,39,48), radius 10) across the available
// width, registered as "voice_bar".
VoiceBarIntents draw_voice_bar_frame(uictx::Context& ctx, const VoiceBarView& view);

// The notice shown while the client brings the user back into a channel.
struct ChannelReturnNoticeView {
  bool shown = false;
  std::string title;     // "{arrows} Переподключаюсь к «{name cut to 32}»…", bold, accent
  std::string subtitle;  // "вы никуда не вышли — сейчас вернём", muted
  std::optional<std::string> paused;  // "{pause} трансляция на паузе", khaki, while a broadcast is paused
  theme::Colour accent = theme::Palette::TEXT;
};
ChannelReturnNoticeView decide_channel_return_notice(const state::StateSnapshot& snapshot, bool broadcast_paused,
                                                     theme::Colour accent);
void draw_channel_return_notice(uictx::Context& ctx, const ChannelReturnNoticeView& view);

// One broadcaster's shared-sound button and volume slider. The App fields
// they edit: `stream_sound_off` (ids whose broadcast sound is off) and
// `stream_volume` (id → volume, 0 to 2; a missing entry counts as 1.0 and
// is made at 1.0 the first time the slider is drawn).
struct StreamSoundView {
  std::uint64_t user_id = 0;
  bool sound_off = false;
  std::string glyph;  // speaker-high, or speaker-simple-x while off
  theme::Colour colour;
  float volume = 1.0f;
  bool volume_missing = false;  // the draw's intents create the entry at 1.0
  std::string button_label, slider_label;  // "stream_sound#<id>", "stream_volume#<id>"
};
StreamSoundView decide_stream_sound_controls(std::uint64_t user_id, const std::set<std::uint64_t>& stream_sound_off,
                                             const std::map<std::uint64_t, float>& stream_volume);
struct StreamSoundIntents {
  bool toggle_sound = false;
  std::optional<float> volume;  // the entry to store: the slider's new value, or 1.0 for a new entry
};
StreamSoundIntents draw_stream_sound_controls(uictx::Context& ctx, const StreamSoundView& view);
// The same controls as a small floating chip at `at` (screen points) over a
// picture: a full-screen stream's and a grid tile's.
StreamSoundIntents draw_stream_sound_chip(uictx::Context& ctx, uictx::Vec2 at, const StreamSoundView& view);
// App's step for the intents: the id flipped in the set, the volume stored.
void apply_stream_sound(std::uint64_t user_id, const StreamSoundIntents& intents, std::set<std::uint64_t>& stream_sound_off,
                        std::map<std::uint64_t, float>& stream_volume);

}  // namespace ui
