/*
 * Works out where a reconnected user is to be sent back to, and keeps the remembered place in
 * State up to date. remember_desired_channel has it stored, rejoin_target turns it into a join
 * request, forget_vanished_room cuts it down to the channel and abandon_channel_return gives it
 * up. rejoin_target works on a State the caller has already locked, while the others reach State
 * through the StateHandle.
 */
#include "net/dispatch/channel_return.h"

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "net/dispatch/dispatch_texts.h"

namespace net {

using state::State;

std::optional<RejoinTarget> rejoin_target(const State& st) {
  if (!st.desired) return std::nullopt;
  const state::DesiredChannel& want = *st.desired;
  const messages::ChannelInfo* channel = nullptr;
  for (const auto& c : st.channel_list) {
    if (c.name == want.channel_name) {
      channel = &c;
      break;
    }
  }
  // Renamed, or the list has not come yet: the server decides by name.
  if (!channel) return RejoinTarget{RejoinTarget::ByName{want.channel_name, want.password}};
  const std::uint32_t c = channel->id;
  const auto here = [&](std::uint32_t id) { return st.current_channel && *st.current_channel == id; };
  // With channel 7 and its room 12 both listed, a remembered room gives id 12; if the room is
  // gone, the search falls through to id 7. A user already in the chosen one gets nothing.
  if (want.room_name) {
    for (const auto& r : st.room_list) {
      // The parent is compared too, since another channel may have a room of the same name.
      if (r.parent == c && r.name == *want.room_name) {
        if (here(r.id)) return std::nullopt;
        return RejoinTarget{RejoinTarget::ById{r.id, want.password}};
      }
    }
  }
  if (here(c)) return std::nullopt;
  return RejoinTarget{RejoinTarget::ById{c, want.password}};
}

bool remember_desired_channel(const StateHandle& s, const RepaintHook& hook, std::uint32_t id, std::optional<std::string> password) {
  bool stored = false;
  update_state(s, hook, [&](State& st) { stored = st.set_desired_channel(id, std::move(password)); });
  return stored;
}

bool abandon_channel_return(const StateHandle& s, const RepaintHook& hook, state::SharedVoicePrefs& voice_prefs,
                            std::string_view reason) {
  // The text is built inside the read and returned by value, so nothing points into State
  // afterwards.
  const auto place = s->read([](const State& st) -> std::optional<std::string> {
    if (!st.desired) return std::nullopt;
    if (!st.desired->room_name) return st.desired->channel_name;
    return fmt::format(fmt::runtime(texts::kPlaceInRoom), st.desired->channel_name, *st.desired->room_name);
  });
  if (!place) return false;
  clientlog::append_line(fmt::format(fmt::runtime(texts::kLogReturnAbandoned), *place, reason));
  // The voice preferences first, then the State: never both locks at once.
  voice_prefs.set(&state::VoicePrefs::voice_active, false);
  update_state(s, hook, [&](State& st) { st.channel_gone(*place); });
  return true;
}

void forget_vanished_room(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, std::optional<VanishedRoom>& out) {
  out.reset();
  update_state(s, hook, [&](State& st) {
    if (!st.desired || !st.desired->room_name || st.desired->channel_id != channel_id) return;
    const std::string& room = *st.desired->room_name;
    for (const auto& r : st.room_list)
      if (r.parent == channel_id && r.name == room) return;  // still there
    // Both names are saved before the reset; `room` refers to the moved string and must not be
    // read from here on.
    VanishedRoom gone{std::move(*st.desired->room_name), st.desired->channel_name};
    st.desired->room_name.reset();
    st.desired->room.reset();
    st.lines_mut().push_back(
        state::share_line(state::ChatLine::system_line(fmt::format(fmt::runtime(texts::kRoomVanished), gone.room_name, gone.channel_name))));
    out = std::move(gone);
  });
}

}  // namespace net
