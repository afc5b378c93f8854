/*
 * Turns chat commands into held lines and held lines back into commands. outgoing_line_of() visits
 * the command, and overload resolution among the line_of() functions decides the form of its line.
 * hold() then completes that line under the State lock and stores it; hold_pending() and
 * hold_unsent() differ only in the delivery mark and in whether the remembered channel may stand
 * in for the current one.
 */
#include "net/session/outgoing_lines.h"

#include <type_traits>

#include "net/base/state_ops.h"

namespace net {

namespace {

using state::OutgoingLine;

std::optional<OutgoingLine> line_of(const cmd::SendText& x, std::optional<std::uint32_t> channel) {
  if (!channel) return std::nullopt;
  OutgoingLine l;
  l.kind = OutgoingLine::Kind::Channel;
  l.channel_id = *channel;
  l.body = x.body;
  return l;
}

// A reply is a channel line that also names the line it answers.
std::optional<OutgoingLine> line_of(const cmd::SendReply& x, std::optional<std::uint32_t> channel) {
  auto l = line_of(cmd::SendText{x.body}, channel);
  if (l) l->reply = x.reply;
  return l;
}

std::optional<OutgoingLine> line_of(const cmd::Comment& x, std::optional<std::uint32_t> channel) {
  if (!channel) return std::nullopt;
  OutgoingLine l;
  l.kind = OutgoingLine::Kind::Comment;
  l.channel_id = *channel;
  l.msg_ts = x.msg_ts;
  l.body = x.body;
  return l;
}

// Needs no channel, so this line is held even when none is known.
std::optional<OutgoingLine> line_of(const cmd::SendDm& x, std::optional<std::uint32_t>) {
  OutgoingLine l;
  l.kind = OutgoingLine::Kind::Dm;
  l.to = x.to;
  l.body = x.body;
  l.image = x.image;
  return l;
}

// The exact overloads above win over this template. A new chat command without one lands here
// silently and is never held.
template <class T>
std::optional<OutgoingLine> line_of(const T&, std::optional<std::uint32_t>) {
  return std::nullopt;
}

void hold(const state::StateHandle& s, const state::RepaintHook& hook, const NetCommand& command, OutgoingLine::Delivery delivery,
          bool fall_back_to_desired) {
  // Most commands write no line: no lock, no revision step for them.
  if (!outgoing_line_of(command, 0)) return;
  // The line is built again inside the lock because the channel 0 used above only tested whether
  // there is one; the real channel is read here.
  update_state(s, hook, [&](state::State& st) {
    std::optional<std::uint32_t> channel = st.current_channel;
    // A remembered room goes before its channel: room 7 in channel 3 gives 7.
    if (!channel && fall_back_to_desired && st.desired) channel = st.desired->room ? *st.desired->room : st.desired->channel_id;
    auto line = outgoing_line_of(command, channel);
    if (!line) return;
    line->delivery = delivery;
    line->server = st.session_server;
    line->written_ms = st.now_ms();
    st.hold_outgoing(std::move(*line));
  });
}

}  // namespace

std::optional<state::OutgoingLine> outgoing_line_of(const NetCommand& command, std::optional<std::uint32_t> channel) {
  return std::visit([&](const auto& x) { return line_of(x, channel); }, command);
}

void hold_pending(const state::StateHandle& s, const state::RepaintHook& hook, const NetCommand& command) {
  hold(s, hook, command, OutgoingLine::Delivery::Pending, false);
}

void hold_unsent(const state::StateHandle& s, const state::RepaintHook& hook, const NetCommand& command) {
  hold(s, hook, command, OutgoingLine::Delivery::Undelivered, true);
}

// Channel lines and comments come back without line.channel_id, as their commands carry no
// channel.
NetCommand resend_command(const state::OutgoingLine& line) {
  switch (line.kind) {
    case OutgoingLine::Kind::Channel:
      if (line.reply) return cmd::SendReply{line.body, *line.reply};
      return cmd::SendText{line.body};
    case OutgoingLine::Kind::Comment:
      return cmd::Comment{line.body, line.msg_ts};
    case OutgoingLine::Kind::Dm:
      return cmd::SendDm{line.body, line.image, line.to};
  }
  return cmd::SendText{line.body};
}

// The line has left the held ones by the time this returns, so the caller must send the command or
// the text is gone.
std::optional<NetCommand> take_for_resend(state::State& st, std::uint64_t id) {
  auto line = st.take_undelivered(id);
  if (!line) return std::nullopt;
  return resend_command(*line);
}

}  // namespace net
