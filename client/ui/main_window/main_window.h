#pragma once
// The main window, in the screen shape (client/ui/README.md): decide turns
// the frame's snapshot into a MainWindowView, draw renders it and reports
// what was clicked. Until the real screens land it is a plain three-column
// listing: the connection status on top, channels left, members right, the
// chat lines in the centre. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/net_command.h"
#include "state/snapshot.h"
#include "ui/main_window/main_window_state.h"
#include "uictx/context.h"
#include "uictx/input.h"

namespace ui {

inline constexpr float kChannelsPanelWidth = 240;  // points
inline constexpr float kMembersPanelWidth = 220;
inline constexpr float kChatMinWidth = 220;

struct ChannelRow {
  std::uint32_t id = 0;
  std::string name;
  bool selected = false;  // the current channel
  std::string label;      // the row's test label, "channel#<id>"
  // What a click sends; none while the interim window only lists channels.
  std::optional<net::NetCommand> on_click;
};

struct MainWindowView {
  uictx::Vec2 size;         // the window fills the display
  std::string status_text;  // "Подключено", "Ошибка подключения: …"
  std::vector<ChannelRow> channels;
  std::vector<std::string> members;  // nicknames, in list order
  state::SharedBox<state::LineList> lines;  // drawn "nick: body", only the visible ones
};

struct MainWindowIntents {
  std::optional<std::uint32_t> channel_clicked;  // the row clicked this frame
  std::vector<net::NetCommand> commands;         // for App::send, in order
};

// The connection line: the kind's words, then ": " and the status text
// when it has one.
std::string connection_status_text(const state::ConnStatus& status);

// Pure: the view of `snapshot` in a window of `display_size` points.
MainWindowView decide_main_window(const state::StateSnapshot& snapshot, const MainWindowState& state,
                                  uictx::Vec2 display_size);

// Renders the view as the frame's root window and registers "conn_status"
// and each channel row's label.
MainWindowIntents draw_main_window(uictx::Context& ctx, const MainWindowView& view);

}  // namespace ui
