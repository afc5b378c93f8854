#pragma once
// The order of the channel list: the current channel first, then the
// favourite, then the user's own channels, then the rest, each group in the
// server's order (a stable sort with this comparison). Pure; GUI thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/shared/snapshot.h"

namespace ui {

struct ChannelOrderContext {
  const state::StateSnapshot* snapshot = nullptr;
  std::optional<std::string> favorite;  // the scope's favourite channel name
  // The current id resolved to its channel, once per frame rather than per
  // comparison (sort_channels fills it).
  std::optional<std::uint32_t> resolved_current;
  bool resolved = false;
};

// Parent of a room id of the snapshot's room list; any other id unchanged.
std::uint32_t resolve_current(const state::StateSnapshot& snapshot, std::uint32_t id);
// The channel's owner is the snapshot's own account (owner is an account
// number); without an own account nothing is own.
bool channel_is_own(const state::StateSnapshot& snapshot, const messages::ChannelInfo& channel);

// True when the channel at index a sorts before the one at index b.
bool channel_order_cmp(const ChannelOrderContext& ctx, std::size_t a, std::size_t b);
// The indices sorted stably with channel_order_cmp.
void sort_channels(const ChannelOrderContext& ctx, std::vector<std::size_t>& indices);

}  // namespace ui
