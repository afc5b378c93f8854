#pragma once
// The bodies of three menus: the channel header's channel menu, a channel
// row's channel menu, and the server chooser's list. They decide which
// flags the channel menu gets and how wide the server list is. GUI thread.

#include <optional>
#include <string>
#include <vector>

#include "state/shared/snapshot.h"
#include "ui/channel_list/channel_menu.h"
#include "ui/channel_list/channel_rows.h"
#include "uictx/context.h"

namespace ui {

struct KnownServer;

// The header's menu: first flag = the snapshot's current id is this
// channel's id, second flag = true.
ChannelMenuView channel_header_menu(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel,
                                    const ChannelPrefsView& prefs, const std::string& last_server);
// A row's menu: the row's two flags unchanged.
ChannelMenuView channel_row_menu(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel,
                                 bool in_channel, bool highlighted_current, const ChannelPrefsView& prefs,
                                 const std::string& last_server);
// Into the open popup: a list at least 240 points wide of the known
// servers ("server:<address>"); the address picked, if any.
std::optional<std::string> server_menu_list(uictx::Context& ctx, const std::vector<KnownServer>& servers,
                                            const std::string& current);

}  // namespace ui
