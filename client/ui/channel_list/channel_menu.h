#pragma once
// The menu of one channel (a right click on its row, or the channel
// header's menu button): which entries show for the user's rights, in
// their fixed order, and what each click does. decide is pure; draw fills
// the open popup. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/channel_list/channel_rows.h"
#include "ui/confirm/confirm.h"
#include "uictx/context.h"

namespace ui {

// What a menu entry does; App applies it to the main window's state.
struct ChannelMenuAction {
  std::optional<net::NetCommand> command;
  std::optional<std::uint32_t> pin_window;      // and the request time: now
  std::optional<std::uint32_t> create_room;     // the create-room form, reset
  bool gallery = false;
  bool new_poll = false;                        // an empty draft of two options
  std::optional<std::uint32_t> proxy_panel;
  std::optional<std::pair<std::uint32_t, std::string>> edit;  // id, pre-filled name
  std::optional<std::uint32_t> roles_editor;
  std::optional<ConfirmKind> confirm;
  std::optional<std::string> copy_link;         // with the toast "Ссылка скопирована"
  // A saved channel the server does not list, forgotten locally: out of
  // the scope's subscriptions, and no longer the last channel. Nothing is
  // asked or sent.
  std::optional<std::string> leave_saved;
};

struct ChannelMenuEntry {
  std::string glyph;  // UTF-8 icon
  std::string label;
  bool danger = false;
  bool divider_before = false;
  ChannelMenuAction action;
};

struct ChannelMenuView {
  std::string heading;  // the channel's name
  std::vector<ChannelMenuEntry> entries;
};

// may_manage: admin, or the channel's owner is the own account.
ChannelMenuView decide_channel_menu(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel,
                                    bool in_channel, bool highlighted_current, const ChannelPrefsView& prefs,
                                    const std::string& last_server);

// The lifetimes a room menu asks for, in minutes.
inline constexpr std::uint32_t kRoomLifeDayMin = 1440, kRoomLifeThreeDaysMin = 4320;

// A room's menu, for a user who may manage it: rename (the edit window,
// its name pre-filled), the lifetime (a temporary room: one day, three
// days, permanent; a permanent one: temporary), the type (voice ↔ text),
// then, after a divider, delete (only a pending confirmation).
ChannelMenuView decide_room_menu(const messages::RoomInfo& room);
// The menu of a saved channel the server does not list: its name and
// "Покинуть канал", which forgets it locally (leave_saved).
ChannelMenuView decide_saved_menu(const std::string& name);

// Draws the entries into the open popup, each registered as "menu:<label>";
// the clicked entry's action, the popup closed.
std::optional<ChannelMenuAction> draw_channel_menu(uictx::Context& ctx, const ChannelMenuView& view);

}  // namespace ui
