#pragma once
// Bringing the user back into the remembered channel (or room) after a
// reconnect: what to join, remembering a confirmed place, giving the return
// up, and dropping a remembered room that did not survive. The session loop
// drives the procedure with its own timer; these only read and change State.
// Network thread. clear_desired_channel is in state_ops.h.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "net/base/state_ops.h"
#include "state/settings/voice_prefs.h"

namespace net {

struct RejoinById {
  std::uint32_t id = 0;
  std::optional<std::string> password;
  friend bool operator==(const RejoinById&, const RejoinById&) = default;
};
struct RejoinByName {
  std::string name;
  std::optional<std::string> password;
  friend bool operator==(const RejoinByName&, const RejoinByName&) = default;
};

// What the session's channel-return step sends: JoinChannel {id, password}
// or JoinChannelByName {name, password}. The password is a copy of the
// remembered one.
struct RejoinTarget {
  using ById = RejoinById;
  using ByName = RejoinByName;
  std::variant<ById, ByName> target;
  friend bool operator==(const RejoinTarget&, const RejoinTarget&) = default;
};

// Caller holds the lock; reads only. Nothing when no place is remembered or
// the user is already there. The remembered channel is looked up by name
// (first match); unlisted, it is asked for by name (a room is not carried).
// A listed room of it is joined by id, else the channel itself.
std::optional<RejoinTarget> rejoin_target(const state::State& st);

// Remembers the channel or room `id` that the server has just confirmed
// (State::set_desired_channel). False, with nothing remembered, when the
// channel is not listed. One revision step either way.
bool remember_desired_channel(const StateHandle& s, const RepaintHook& hook, std::uint32_t id,
                              std::optional<std::string> password);

// Gives the return up: logs "[канал] ...", switches voice activity off in the
// voice preferences, then State::channel_gone (notice for 15 s, system line,
// the place forgotten). False, with no effect at all, when nothing was
// remembered. The caller then tells the server SetVoiceActive {false}.
bool abandon_channel_return(const StateHandle& s, const RepaintHook& hook, state::SharedVoicePrefs& voice_prefs,
                            std::string_view reason);

// The remembered room and its channel, handed back when the room is dropped.
struct VanishedRoom {
  std::string room_name;
  std::string channel_name;
  friend bool operator==(const VanishedRoom&, const VanishedRoom&) = default;
};

// After a RoomListUpdate of `channel_id` (its parent): when the remembered
// place is a room of that channel that the room list no longer holds under
// it, forgets the room (the return then aims at the channel), pushes a system
// line and puts the two names into `out`. `out` is emptied first, so it
// holds exactly this call's result. One revision step whatever the outcome.
void forget_vanished_room(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id,
                          std::optional<VanishedRoom>& out);

}  // namespace net
