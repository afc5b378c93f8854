#pragma once
// The title line of the channel header's title block: the channel title,
// then the room information (the paused-broadcast notice while returning
// to a channel, else the private and temporary marks, the voice-state chip
// and the member count or who is typing). decide is pure; draw measures the
// available width, decides and renders. GUI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

// ---- the voice-state chip ----

struct VoiceStateChipView {
  std::string glyph;  // UTF-8 icon
  std::string label;
  theme::Colour colour;
  std::string tooltip;
  bool clickable = true;                    // false in a chat-only room
  std::optional<net::NetCommand> on_click;  // SetVoiceActive
};

// A chat-only room (the current id names a room whose voice flag is off)
// wins over every flag; then off air, deafened, muted, on air. `deafened`
// is the VoicePrefs flag, read by the caller under its lock.
VoiceStateChipView decide_voice_state_notice(const state::StateSnapshot& snapshot, bool deafened, theme::Colour accent);
// The chip ("voice_chip"); the click's command, if any.
std::optional<net::NetCommand> draw_voice_state_notice(uictx::Context& ctx, const VoiceStateChipView& view);

// ---- the title line ----

inline constexpr float kRoomInfoCountMinWidth = 70;  // points; the count needs more than this

struct TitleLineInputs {
  std::string title;                           // composed by the chat header
  std::optional<std::string> return_channel;   // while returning into a channel after a reconnect
  const messages::ChannelInfo* channel = nullptr;  // the current channel's entry
  const messages::RoomInfo* room = nullptr;        // the current room's entry, in a room
  bool deafened = false;                       // VoicePrefs, read under its lock
  theme::Colour accent = theme::Palette::TEXT;
};

struct RoomInfoView {
  bool paused = false;  // only "Эфир на паузе"
  bool lock = false;    // a password channel
  bool hourglass = false;  // a temporary room
  std::optional<VoiceStateChipView> chip;
  std::optional<std::string> count;   // "<users three> N", hover "Участников здесь"
  std::optional<std::string> typing;  // "A, B печатает…", cut to the width when drawn
};

struct TitleLineView {
  std::string title;  // strong 17 points, cut with an ellipsis; hover: the whole title
  RoomInfoView info;
};

// Members counted are those whose channel id equals the snapshot's current
// id as it is (a room counts only its own members); the count shows only
// while nobody types and `available_width` is above 70 points.
RoomInfoView decide_room_info(const state::StateSnapshot& snapshot, const TitleLineInputs& in, float available_width);
// The view before the width is known (the count kept while nobody types);
// the draw narrows it with room_info_for_width where the row starts.
TitleLineView decide_channel_title_line(const state::StateSnapshot& snapshot, const TitleLineInputs& in);
RoomInfoView room_info_for_width(RoomInfoView view, float available_width);

// `text` cut to `max_width` points of the current font with "…" (whole
// UTF-8 characters); unchanged when it fits.
std::string ellipsize(const std::string& text, float max_width);

// Draws the room information in the current row; the chip's click command.
std::optional<net::NetCommand> draw_room_info(uictx::Context& ctx, const RoomInfoView& view);
// Draws the title ("channel_title") and below it the room information.
std::optional<net::NetCommand> draw_channel_title_line(uictx::Context& ctx, const TitleLineView& view);
std::optional<net::NetCommand> draw_channel_title_line(uictx::Context& ctx, const state::StateSnapshot& snapshot,
                                                       const TitleLineInputs& in);

}  // namespace ui
