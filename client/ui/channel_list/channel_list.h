#pragma once
// The channel list of the left side panel: the "КАНАЛЫ" header with its
// create button, the PIN entry, the search field, the empty state and the
// rows (channel_rows.h) in channel order (channel_order.h). decide is pure;
// draw renders into the current panel and reports what was done. GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/net_command.h"
#include "state/snapshot.h"
#include "ui/channel_list/channel_list_state.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/channel_list/channel_rows.h"
#include "ui/channel_list/servers_section.h"
#include "uictx/context.h"

namespace ui {

struct ChannelListInputs {
  ChannelPrefsView prefs;
  const std::map<std::uint32_t, std::uint64_t>* seen_marks = nullptr;
  std::int64_t now_ms = 0;  // the injectable wall clock (room timers)
  bool wide = true;
  std::string last_server;  // the invite links' server
  ServersSectionInputs servers;  // narrow layout: the servers section at the top
};

// The characters 0-9 of the PIN field, in order.
std::string pin_digits(std::string_view text);

struct PinRowView {
  std::string digits;
  bool button = false;  // exactly 8 digits: "Войти" and Enter send
  float field_width = 0;  // 96 with the button, 0 = the whole width
};

struct ChannelListView {
  bool wide = true;
  PinRowView pin;
  std::string query;             // trimmed, lower-cased
  std::vector<std::size_t> visible;  // sorted indices of the snapshot's channel list
  std::vector<std::string> absent_saved;
  std::optional<std::string> empty_text;
  std::vector<ChannelRowView> rows;
  std::optional<std::string> menu_row;  // the row whose menu is open, and the menu
  std::optional<ChannelMenuView> menu;
  std::optional<ServersSectionView> servers;  // narrow layout only
};

// What the user did in the list this frame. Text fields edit the state
// directly; everything else is here for App to apply.
struct ChannelListIntents {
  std::vector<net::NetCommand> commands;  // for App::send, in order
  std::optional<std::string> toggle_favorite;
  std::optional<std::uint32_t> toggle_expanded;
  std::optional<std::uint32_t> open_password_prompt;
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> emblem_requested;  // channel id, version
  // The painted rows' pictures that were not there, for App to make.
  std::vector<EmblemWanted> wanted_emblems;
  std::vector<theme_icons::IconWanted> wanted_theme_icons;
  bool pin_sent = false;       // empty the PIN field
  bool open_create_channel = false;  // "+": the create form, emptied
  std::optional<std::string> menu_opened;  // a right click: that row's menu
  bool menu_closed = false;
  std::optional<ChannelMenuAction> menu_action;
  ServersSectionIntents servers;  // its commands are in `commands` too
  void apply(const RowClick& c);
};

// Visible: the search (name, or a room's name, contains the query) and the
// access rule (own, current, public, or kept in the scope).
bool channel_visible(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel,
                     const std::string& query, const ChannelPrefsView& prefs);

ChannelListView decide_channel_list(const state::StateSnapshot& snapshot, const ChannelListState& state,
                                    const ChannelListInputs& in);

// Draws the list into the current region; `state` holds the text fields.
// `pictures`: the rows' emblem and theme textures (none: placeholders).
ChannelListIntents draw_channel_list(uictx::Context& ctx, const ChannelListView& view, ChannelListState& state,
                                     const RowPictures* pictures = nullptr);

// What App does with the list's intents that touch only the list's state
// (expansion, emblem versions, the PIN field, the password join).
void apply_channel_list_intents(ChannelListState& state, const ChannelListIntents& intents);

}  // namespace ui
