#pragma once
// ChannelHeaderState: what the channel header keeps between frames: the
// chat search (the one query the message list filters by), the media view
// flag and the theme icon's animation (the emblem versions already asked of
// the server live in the window's one EmblemVersions map). App holds it as
// `header`; the header's draw edits the search text in place
// and returns the rest as intents.
// GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ui {

// channel id -> emblem version already requested, one request per version:
// one map for the whole window, the channel list's rows ask from it too.
using EmblemVersions = std::map<std::uint32_t, std::uint32_t>;

// A theme icon's sprite sheet playing once since `started_at` (the GUI
// input time, seconds), set when a channel's theme changes.
struct ThemeIconAnimation {
  std::uint8_t theme = 0;
  double started_at = 0;
  friend bool operator==(const ThemeIconAnimation&, const ThemeIconAnimation&) = default;
};

struct ChannelHeaderState {
  std::string search_text;            // the chat search query (the message list filters by it)
  bool search_open = false;           // the search field is shown
  bool search_focus_pending = false;  // focus the field in the next frame it is drawn
  bool media_view_open = false;       // the channel media view is shown
  // The theme icon's animation, started by App when the current channel's
  // (channel, theme) pair changes; `theme_key` is the pair it last saw.
  std::optional<ThemeIconAnimation> theme_animation;
  std::optional<std::pair<std::uint32_t, std::uint8_t>> theme_key;
};

}  // namespace ui
