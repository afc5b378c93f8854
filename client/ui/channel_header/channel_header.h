#pragma once
// The channel header row at the top of the chat column: the compact server
// box (product title and a server chooser), a separator, the emblem and
// title block, and at the right the strip of icon buttons (proxy globe, PIN
// and QR, the channel menu, direct messages, channel media, chat search).
// decide is pure (the row's width, the snapshot, the header's state and
// inputs in; texts, colours and what each click does out); draw renders it
// and returns intents; apply writes them into the header's and the frame's
// fields. A room resolves to its parent channel everywhere. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/channel_list/channel_rows.h"
#include "ui/channel_header/channel_emblem_icon.h"
#include "ui/channel_header/channel_header_state.h"
#include "ui/channel_header/channel_title.h"
#include "uictx/context.h"

namespace ui {

inline constexpr float kHeaderRowHeight = 48;       // points
inline constexpr float kServerBoxWide = 160;        // points, from a row of 960 points
inline constexpr float kServerBoxNarrow = 104;      // below 960
inline constexpr float kServerBoxWideFrom = 960;
inline constexpr float kServerNameNarrowBelow = 130;  // name cut to 10 characters below this width
inline constexpr float kSearchFieldWidth = 180;
inline constexpr float kServerMenuMinWidth = 240;

// A server the application knows: its normalised address and display name.
struct KnownServer {
  std::string address;
  std::string name;
};

// The header's inputs beyond the snapshot and its state.
struct ChannelHeaderInputs {
  bool show_server_box = true;
  float width = 0;                  // the row's available width, points
  std::string last_server;          // Settings.last_server
  std::string last_server_normalized;  // servers::normalize_addr of it (the caller's: screens link no net)
  std::vector<KnownServer> known_servers;
  std::string web_domain;           // the service's own web host (ASCII form)
  bool proxy_running = false;       // the local proxy is present
  ChannelPrefsView prefs;           // for the channel menu
  theme::Colour accent = theme::Palette::TEXT;
  double now = 0;                   // GUI input time, s
  bool escape = false;              // the frame's Escape (the Escape frame flag)
  bool deafened = false;            // VoicePrefs, read under its lock
  std::optional<std::string> return_channel;
  std::optional<std::string> override_text;  // the title instead of the channel's
};

// The two request cells the caller applies after the row: switch the
// channel's proxy route on or off, or open the channel-proxy window.
struct ProxyRequests {
  std::optional<bool> proxy_switch;
  std::optional<std::uint32_t> proxy_panel;
  friend bool operator==(const ProxyRequests&, const ProxyRequests&) = default;
};

struct HeaderButton {
  std::string item;   // registered label
  std::string label;  // UTF-8 icon, with a number for the DM button
  theme::Colour colour = theme::Palette::TEXT;
  std::string hover;
};

struct ProxyGlobeView {
  HeaderButton button;
  bool wants_on = false;
  ProxyRequests on_click;
};

struct ChannelHeaderView {
  bool server_box = false;
  float server_box_width = kServerBoxWide;
  std::string server_name;  // cut to 16 or 10 characters
  bool search_field = false;  // the field and the cross instead of the magnifying glass
  HeaderButton search, media, dms;
  std::optional<std::uint32_t> channel;    // the resolved current channel, when listed
  std::optional<ChannelMenuView> menu;     // its header menu
  std::optional<HeaderButton> menu_button, pin_button;
  ProxyGlobeView globe;
  EmblemIconView emblem;
  TitleLineView title;
  std::vector<KnownServer> servers;  // the server menu's list
  std::string current_server;        // its normalised current address
  bool escape = false;               // the frame's Escape, for the focused search field
};

struct ChannelHeaderIntents {
  std::vector<net::NetCommand> commands;  // for App::send, in order
  bool open_search = false;   // clears dm_peer and dm_list_open; opens and focuses the field
  bool close_search = false;  // empties the text, closes the field
  bool toggle_dm_list = false;
  bool open_media = false;
  std::optional<std::uint32_t> pin_dialog_channel;  // with RequestChannelPin in commands
  ProxyRequests proxy;
  std::optional<ChannelMenuAction> menu_action;
  std::optional<std::string> pick_server;  // an address from the server menu
  EmblemIconIntents emblem;
};

// ---- the pure pieces ----
// The id that names a room becomes its parent channel id.
std::optional<std::uint32_t> resolve_header_channel(const state::StateSnapshot& snapshot);
float server_box_width(float row_width);
// The display name: a known server of exactly the normalised address, else
// the host label of the address as typed; cut to 16 characters, 10 below
// 130 points.
std::string decide_server_name(const std::string& last_server, const std::string& normalized,
                               const std::vector<KnownServer>& known,
                               const std::string& web_domain, float available_width);
HeaderButton decide_dm_button(const state::StateSnapshot& snapshot, theme::Colour accent);
ProxyGlobeView decide_proxy_globe(const state::StateSnapshot& snapshot, std::optional<std::uint32_t> channel,
                                  bool proxy_running, theme::Colour accent);
ChannelHeaderView decide_channel_header(const state::StateSnapshot& snapshot, const ChannelHeaderState& state,
                                        const EmblemVersions& emblems, const ChannelHeaderInputs& in);

// ---- drawing ----
// The server box's body: title, name and the chooser.
void server_menu(uictx::Context& ctx, const ChannelHeaderView& view, ChannelHeaderIntents& out);
// The right-hand strip and the title block.
void draw_channel_header_bar(uictx::Context& ctx, const ChannelHeaderView& view, ChannelHeaderState& state,
                             const HeaderPictures& pictures, ChannelHeaderIntents& out);
// The whole row from a decided view. The search text is edited in
// `state`; everything else comes back as intents.
ChannelHeaderIntents draw_channel_header_row(uictx::Context& ctx, const ChannelHeaderView& view,
                                             ChannelHeaderState& state, const HeaderPictures& pictures);
// The same deciding first, with the row's width measured when `in.width` is 0.
ChannelHeaderIntents draw_channel_header_row(uictx::Context& ctx, const state::StateSnapshot& snapshot,
                                             ChannelHeaderState& state, const EmblemVersions& emblems,
                                             ChannelHeaderInputs in, const HeaderPictures& pictures);

// Writes the intents into the header's state and the frame's DM fields;
// the commands, the menu action, the proxy cells and the PIN window are the
// caller's.
void apply_channel_header(ChannelHeaderState& state, EmblemVersions& emblems, bool& dm_list_open,
                          std::optional<std::uint64_t>& dm_peer, const ChannelHeaderIntents& intents);

}  // namespace ui
