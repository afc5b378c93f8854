#pragma once
// The test server's writing side of the channel chat: reactions (the
// server counts them; "mine" is decided per receiver), pins, edits and
// deletions of a channel's messages by their author, and the typing notice
// relayed to the others in the channel. The texts the hub relays are
// noted here with their stamps, so edits and pins know author and body.
//
// Stdout lines:
//   REACT user=<u> ts=<ts> emoji=<hex> on=<0|1> count=<n> | PIN user=<u> ts=<ts> on=<0|1> pins=<n> |
//   EDIT user=<u> ts=<ts> body=<hex> | DELETE user=<u> ts=<ts> | TYPING user=<u> channel=<c> |
//   REFUSED <react|pin|edit|delete> user=<u> ts=<ts> (unknown message, or not the author's)

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "messages/codec.h"

namespace testserver {

class Hub;
struct Member;

// Called by the hub for each relayed text (under its lock).
void note_text(std::uint32_t channel, std::uint64_t ts, std::uint64_t user, const std::string& nick,
               const std::string& body);

// React, PinMessage, EditMessage, DeleteMessage and TypingNotice: served;
// nullopt for any other message.
std::optional<tl::expected<void, std::string>> serve_chat_edits(Hub& hub, Member& me, const messages::ControlMsg& msg);

}  // namespace testserver
