#pragma once
// ChannelListState: what the channel list keeps across frames — the search
// and PIN texts, the channels opened with the caret, the emblem versions
// already asked for, and the last join sent with a password. App holds it
// inside the main window's state. GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace ui {

struct ChannelListState {
  std::string channel_search;
  std::string pin_input;
  std::set<std::uint32_t> expanded_channels;
  std::map<std::uint32_t, std::uint32_t> emblem_requested;  // channel id -> emblem version asked for
  std::optional<std::pair<std::uint32_t, std::string>> join_password;  // channel id, password
  std::string password_input;  // the password prompt's field
};

}  // namespace ui
