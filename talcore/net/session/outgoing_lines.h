#pragma once
// The core's side of the user's own lines on their way (state/shared/outgoing_line.h):
// which commands write one, how the session holds it while it waits for the
// echo, how a command that no session can write is kept at once as
// undelivered, and the command that writes a kept line again. Any thread;
// the State-changing calls lock it themselves, take_for_resend runs under
// the caller's lock.

#include <cstdint>
#include <optional>

#include "net/commands/net_command.h"
#include "state/shared/outgoing_line.h"
#include "state/shared/state_cell.h"

namespace net {

// The line a chat command (SendText, SendReply, SendDm, Comment) writes, as
// held; none for every other command. A channel line or comment needs the
// channel it goes to: `channel`, or none when no channel is known.
std::optional<state::OutgoingLine> outgoing_line_of(const NetCommand& command, std::optional<std::uint32_t> channel);

// The session is about to write `command`: its line, if it has one, is held
// as pending in the current channel (lock, change, revision + 1, repaint).
void hold_pending(const state::StateHandle& s, const state::RepaintHook& hook, const NetCommand& command);

// No session runs to write `command`: its line, if it has one, is held as
// undelivered at once, in the current channel or else the one to return to.
void hold_unsent(const state::StateHandle& s, const state::RepaintHook& hook, const NetCommand& command);

// The command that writes `line` again.
NetCommand resend_command(const state::OutgoingLine& line);

// Under the caller's lock: takes the undelivered line `id` out and gives the
// command that writes it again; none when it is not (or no longer) an
// undelivered line, so a second click sends nothing.
std::optional<NetCommand> take_for_resend(state::State& st, std::uint64_t id);

}  // namespace net
