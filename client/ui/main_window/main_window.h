#pragma once
// The main window, in the screen shape (client/ui/README.md): decide turns
// the frame's snapshot and the states of the window and of the screens it
// lays out into a MainWindowView (which screen, which panels, the banners,
// the dialog windows, the confirmation), draw renders it, hands each screen
// its own state and reports what was clicked. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/theme.h"
#include "ui/channel_list/channel_list.h"
#include "ui/chat/chat_panel.h"
#include "ui/confirm/confirm.h"
#include "ui/dm/dm_areas.h"
#include "ui/main_window/banner_stack.h"
#include "ui/main_window/confirm_dispatch.h"
#include "ui/main_window/dialog_host.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/main_window_state.h"
#include "ui/main_window/media_windows.h"
#include "ui/offline/login_screen.h"
#include "ui/offline/offline_screen.h"
#include "ui/channel_header/channel_header.h"
#include "ui/members_column/members_column.h"
#include "ui/video/video_tiles.h"
#include "ui/voice_bar/voice_bar.h"
#include "ui/voice_bar/voice_controls.h"
#include "uictx/context.h"
#include "uictx/input.h"

namespace ui {

inline constexpr float kChannelsPanelWidth = 270;  // points, default of the "channels" panel
inline constexpr float kMembersPanelWidth = 262;   // default of the "users" column

struct MainWindowInputs {
  MainWindowInputs() = default;  // not an aggregate: a bare {w, h} means a display size
  uictx::Vec2 display_size;
  MainFrameInputs frame;      // its width is the display's when left 0
  DialogHostInputs dialogs;
  MediaInputs media;  // its Escape is the dialogs' one
  PttBarInputs ptt;           // voice activation, microphone level, delay cells, the mixer clock
  VoiceBarInputs voice_bar;   // the deafened flag, the broadcast running or paused, the accent
  bool confirm_escape = false;  // the frame's Escape while a confirmation is pending
  ChannelListInputs channels;  // the scope's channel preferences, the wall clock
  OfflineInputs offline;       // the offline screen and its picker
  ServiceDomain domain;        // the picker's display fix, the login texts
  LoginInputs login;           // its logging-in flag is the frame's
  ChannelHeaderInputs header;  // its width is the display's when left 0
  HeaderPictures header_pictures;  // handed to the view for the header's draw
  ChatInputs chat;             // the chat column's clock, caches and services
  VideoGridInputs video_grid;  // the video grid's streams, pictures and sound, laid out at the top of the chat's centre
  MembersColumnInputs members;  // the members column's clocks, mutes, invite data and seams
};

struct MainWindowView {
  uictx::Vec2 size;         // the window fills the display
  MainFrame frame;
  std::string status_text;  // "Подключено", "Ошибка подключения: …"
  ChannelListView channel_list;
  std::size_t member_count = 0;  // the narrow header's count of the user list
  state::SharedBox<state::LineList> lines;  // drawn "nick: body", only the visible ones
  BannerStackView banners;
  std::vector<std::string> servers;  // the offline screen's picker (compact form)
  DialogHostView dialogs;
  MediaWindowsView media;  // windows 14 to 19, after the dialogs
  std::optional<ConfirmTexts> confirm;  // the pending confirmation's texts
  bool confirm_escape = false;           // Escape cancels it this frame, whatever was clicked
  PttBarView ptt;                        // the bottom bar
  VoiceBarView voice_bar;                // the round buttons at the foot of the channel column
  std::optional<std::string> copy_toast;  // the toast's text while it shows
  OfflineScreenView offline;              // MainScreen::Offline
  LoginScreenView login;                  // MainScreen::Login
  std::string people_title;  // the narrow header's members tooltip (the theme's people list title)
  ChannelHeaderView header;               // the chat column's header row
  HeaderPictures header_pictures;
  // The chat column (while the centre shows it) and the inputs its draw uses.
  std::optional<ChatPanelView> chat;
  ChatInputs chat_inputs;
  // The video grid (while the chat shows it), decided into the room the
  // chat column leaves for it (ChatIntents::video_slot).
  VideoGridInputs video_grid;
  MembersColumnView members_column;       // the "users" column
  DmCentreView dm_centre;                 // the centre while direct messages are shown
};

struct MainWindowIntents {
  std::vector<net::NetCommand> commands;         // for App::send, in order
  ChannelListIntents channel_list;  // its commands are moved into `commands`
  bool notice_dismissed = false;                 // "Скрыть"
  bool toggle_narrow_channels = false, toggle_narrow_members = false;
  bool picker_requested = false;                 // "Сменить сервер…"
  DialogHostIntents dialogs;
  MediaIntents media;
  ConfirmDecision confirm = ConfirmDecision::None;
  bool ptt_held = false;  // Keys::screen_ptt_held for this frame (false unless the bar's button is held)
  VoiceBarIntents voice_bar;  // the round buttons' clicks; App applies them, commands in order with the rest
  OfflineScreenIntents offline;  // its commands are moved into `commands`
  LoginIntents login;            // its commands are moved into `commands`
  ChannelHeaderIntents header;  // applied by App (apply_channel_header and the request cells)
  ChatIntents chat;       // the chat column's invite, links and pins (its commands are in `commands`)
  VideoGridIntents video_grid;  // a tile clicked, the own tile's buttons, a stream's sound
  // The members column's squad moves (its commands are in `commands`), and
  // the direct-message centre's viewed mark and photos to store (its
  // commands are in `commands`, its invite, links and emoji in `chat`).
  MembersColumnIntents members;
  DmCentreIntents dm_centre;
  bool clear_auto_away = false;  // a status was picked in the own status menu
};

// The connection line: the kind's words, then ": " and the status text
// when it has one.
// The status line's text. `stalled` (State::server_stalled) replaces
// "Подключено" while the server has been silent for a keepalive interval.
inline constexpr const char* kStalledStatusText = "Нет ответа от сервера…";
std::string connection_status_text(const state::ConnStatus& status, bool stalled = false);

// Pure: the view of `snapshot` for the screens' states and the frame's inputs.
MainWindowView decide_main_window(const state::StateSnapshot& snapshot, const MainWindowPartsRead& parts,
                                  const MainWindowInputs& in);
// The same with default inputs for a window of `display_size` points.
MainWindowView decide_main_window(const state::StateSnapshot& snapshot, const MainWindowPartsRead& parts,
                                  uictx::Vec2 display_size);

// Renders the view as the frame's root window and registers every
// clickable item ("conn_status", "channel#<id>", "narrow_members"...). The
// states are handed in for the screens and the dialog forms, whose fields
// they keep.
MainWindowIntents draw_main_window(uictx::Context& ctx, const MainWindowView& view, const MainWindowParts& parts);

}  // namespace ui
