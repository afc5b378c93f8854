#pragma once
// ChannelListState: what the channel list keeps across frames — the search
// and PIN texts, the channels opened with the caret, the emblem versions
// already asked for, and the last join sent with a password. App holds it
// as `channel_list`. GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/channel_list/servers_section.h"

namespace ui {

struct ChannelSearchIndex;  // channel_rows.h
struct ChannelRowsMemo;     // channel_list.h

// The fields of the create, edit and password forms (the dialog host's windows).
struct ChannelFormFields {
  std::string channel_name;
  std::uint8_t channel_theme = 0;
  bool channel_private = false;
  std::string room_name;
  bool room_voice = true;
  bool room_temporary = false;
  std::uint32_t room_lifetime = 0;  // minutes: 0, 1440 or 4320
  std::string edit_name;
  std::optional<std::vector<std::uint8_t>> channel_emblem;  // picked for the new channel, compressed
  bool emblem_busy = false;  // a pick runs: its button shows "…" (App sets it every frame)
};

struct ChannelListState {
  std::string channel_search;
  std::string pin_input;
  std::set<std::uint32_t> expanded_channels;
  std::map<std::uint32_t, std::uint32_t> emblem_requested;  // channel id -> emblem version asked for
  std::optional<std::pair<std::uint32_t, std::string>> join_password;  // channel id, password
  std::string password_input;  // the password prompt's field
  std::optional<std::string> open_menu;
  ChannelFormFields forms;  // the row label whose menu is open
  ServersSectionState servers;  // the narrow layout's servers section
  // A memo of what the list derives from the snapshot's names under its
  // revision and the search text (channel_search_index): no view depends on
  // whether it is there, so decide keeps it even through a const state.
  mutable std::shared_ptr<ChannelSearchIndex> search_index;
  // The ordered rows under the same rule, and what else they are made of
  // (ChannelRowsMemo).
  mutable std::shared_ptr<ChannelRowsMemo> rows_memo;
};

}  // namespace ui
