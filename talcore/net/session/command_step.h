#pragma once
// The session's command step: one NetCommand from the select's command
// branch becomes local changes (State, the voice preferences, tones,
// background tasks, the session's own records) and then zero or more
// control messages, each written and awaited before the next. A failed
// write ends the session as lost unless the message is one whose loss
// does no harm (typing notices and plain requests for lists).
// Asio header: network code only.
//
// Thread contract: runs inside the session task; holds neither the State
// lock nor the voice-preference lock across a write, and never both.

#include <asio/awaitable.hpp>
#include <optional>
#include <vector>

#include "messages/control_msg.h"
#include "net/commands/net_command.h"
#include "net/session/session_end.h"

namespace net {

struct SessionContext;

// Pieces of an avatar upload and of any other large content.
inline constexpr std::size_t kAvatarPieceBytes = 49'152;

// What happens to the session when one write fails.
enum class WritePolicy : unsigned char {
  Lose,    // the session ends: "обрыв соединения: {}"
  Ignore,  // the error is dropped and the session goes on
};

struct OutgoingMsg {
  messages::ControlMsg msg;
  WritePolicy policy = WritePolicy::Lose;
};

// What one command asks of the session after its local effects.
struct CommandPlan {
  std::vector<OutgoingMsg> out;       // written in this order
  bool update_receiving_after = false;  // set update_receiving once all were written
  bool to_upload = false;             // handed on to the upload hook instead
  std::optional<SessionEnd> end;      // the command ends the session
};

// The local effects of `command` (in the order the command table gives),
// and the messages still to write. Runs without awaiting anything.
CommandPlan plan_command(SessionContext& c, NetCommand& command);

// AvatarChunk pieces of `data`: 49,152 bytes each, the last one shorter;
// empty data gives one empty piece. Nothing when the pieces would not fit
// the 16-bit sequence number.
std::optional<std::vector<messages::AvatarChunk>> avatar_pieces(const std::vector<std::uint8_t>& data, messages::AvatarKind kind);

// The whole step, for each command the session does not end on or serve
// itself.
asio::awaitable<std::optional<SessionEnd>> command_step(SessionContext& c, NetCommand command);

}  // namespace net
