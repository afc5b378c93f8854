// channel_order: the three keys (not current, not favourite, not own),
// compared in that order; equal channels keep the server's order.

#include "ui/channel_list/channel_order.h"

#include <algorithm>

namespace ui {

// Sorts indices into the snapshot's channel list without touching the list itself. The current id
// may name a room, so it is first resolved to the parent channel; sort_channels does this once and
// passes the result to each comparison through the context. The snapshot pointer must be set and
// the indices must be within the list.
std::uint32_t resolve_current(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return r.parent;
  return id;
}

bool channel_is_own(const state::StateSnapshot& s, const messages::ChannelInfo& c) {
  return c.owner && s.own_account && *c.owner == *s.own_account;
}

bool channel_order_cmp(const ChannelOrderContext& ctx, std::size_t a, std::size_t b) {
  const state::StateSnapshot& s = *ctx.snapshot;
  const auto& ca = s.channel_list[a];
  const auto& cb = s.channel_list[b];
  const std::optional<std::uint32_t> cur =
      ctx.resolved ? ctx.resolved_current
      : s.current_channel ? std::optional<std::uint32_t>(resolve_current(s, *s.current_channel))
                          : std::nullopt;
  // An empty optional equals no id, so without a current channel both flags are false and the
  // favourite decides.
  const bool cur_a = cur == ca.id, cur_b = cur == cb.id;
  if (cur_a != cur_b) return cur_a;
  const bool fav_a = ctx.favorite && *ctx.favorite == ca.name;
  const bool fav_b = ctx.favorite && *ctx.favorite == cb.name;
  if (fav_a != fav_b) return fav_a;
  // Two own channels compare as equal, which keeps the ordering strict as stable_sort requires.
  return channel_is_own(s, ca) && !channel_is_own(s, cb);
}

void sort_channels(const ChannelOrderContext& in, std::vector<std::size_t>& indices) {
  ChannelOrderContext ctx = in;
  if (!ctx.resolved && ctx.snapshot->current_channel) {
    ctx.resolved_current = resolve_current(*ctx.snapshot, *ctx.snapshot->current_channel);
  }
  // Set even when there is no current channel, so that the comparison takes the empty result as
  // final.
  ctx.resolved = true;
  std::stable_sort(indices.begin(), indices.end(),
                   [&](std::size_t a, std::size_t b) { return channel_order_cmp(ctx, a, b); });
}

}  // namespace ui
