#pragma once
// The circular picture at the left of the channel header's title block: the
// channel's emblem (asked of the server once per emblem version), else a
// substitute (the speaker in a voice room, "#" without a theme, the theme's
// icon, its sprite sheet playing for 16 frames of 80 ms after a theme
// change); then the title line. decide is pure; draw renders. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "textures/textures.h"
#include "theme_icons/theme_icons.h"
#include "ui/channel_header/channel_header_state.h"
#include "ui/channel_header/channel_title.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr float kEmblemSide = 44;           // points, drawn as a circle
inline constexpr double kThemeSheetFrameMs = 80;   // one frame of the sheet
inline constexpr unsigned kThemeSheetFrames = 16;  // played once: 1,280 ms
inline constexpr double kThemeSheetRepaintS = 0.040;

enum class EmblemSubstitute : std::uint8_t { Speaker, Hash, ThemeSheet, ThemeStill };

struct EmblemIconView {
  bool icon = true;  // false with an override text: only the title block
  // The emblem picture to draw when its texture is there: (channel, version).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> emblem;
  EmblemSubstitute substitute = EmblemSubstitute::Hash;
  std::uint8_t theme = 0;
  unsigned sheet_frame = 0;  // ⌊elapsed ms / 80⌋ while the sheet plays
  // What this frame asks: the version to remember with its request, the
  // animation to clear, a repaint after 40 ms while the sheet plays.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> store_version;
  std::optional<net::NetCommand> request;  // RequestChannelEmblem
  bool clear_animation = false;
  std::optional<double> repaint_after_s;
};

// `now` is the GUI input time in seconds (the animation's clock);
// `room` the current room's entry when the current id names a room.
EmblemIconView decide_channel_emblem_icon(const state::StateSnapshot& snapshot, const ChannelHeaderState& state,
                                          const EmblemVersions& requested, const messages::RoomInfo* room,
                                          bool override_text, double now);

// What the pictures are read from: App's emblem cache and its theme icon
// cache, both read-only; what the draw did not find comes back in its
// intents and App makes it for the next frame.
struct HeaderPictures {
  EmblemPictures emblems;
  const theme_icons::ThemeIconCache* theme_icons = nullptr;  // none: no theme pictures, none wanted
};

struct EmblemIconIntents {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> store_version;
  std::optional<net::NetCommand> request;
  bool clear_animation = false;
  std::optional<net::NetCommand> chip_click;  // from the title line
  // The pictures drawn without, for App to make: the emblem of the version
  // shown, the theme's still or sheet.
  std::vector<EmblemWanted> wanted_emblems;
  std::vector<theme_icons::IconWanted> wanted_theme_icons;
};

// Draws the icon ("channel_emblem"), then the title line; asks the repaint
// itself.
EmblemIconIntents draw_channel_emblem_icon(uictx::Context& ctx, const EmblemIconView& view, const HeaderPictures& pictures,
                                           const TitleLineView& title);

// Applies what the icon asked to the header's state and the window's
// emblem map (the command is the caller's).
void apply_emblem_icon(ChannelHeaderState& state, EmblemVersions& requested, const EmblemIconIntents& intents);

}  // namespace ui
