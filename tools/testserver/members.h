#pragma once
// The test server's log of what the members column and the squad block
// send, for end-to-end tests; it answers nothing, so a handler that does
// answer these messages still sees them:
//   RECV RequestDmHistory peer=<account> | RECV DmRead peer=<account> |
//   RECV VoteCommander candidate=<user|none> | RECV HoldStart down=<0|1>
// Called from each connection's thread.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "hub.h"

namespace testserver {

// Logs the message when it is one of the above; always none (not served).
std::optional<tl::expected<void, std::string>> serve_members(Hub& hub, Member& me, const messages::ControlMsg& msg);

}  // namespace testserver
