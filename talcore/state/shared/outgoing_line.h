#pragma once
// A chat line the user wrote that the server has not yet given back: held by
// the core from the moment the session writes it until the server's echo
// confirms it, and kept, marked undelivered, when the session that wrote it
// ended first. The line list of a channel is emptied with every session;
// these are not, so a line never vanishes with its connection. Only the user
// sends one again or throws it away (State::take_undelivered).
// Plain values, kept in State under its lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/records.h"
#include "messages/wire.h"

namespace state {

// More than a person writes into a dead connection; past it the oldest goes,
// so a client left offline with a script typing into it stays bounded.
inline constexpr std::size_t kMaxOutgoingLines = 100;

struct OutgoingLine {
  enum class Kind : std::uint8_t { Channel, Dm, Comment };
  // Pending: written by the running session, no echo yet.
  // Undelivered: its session ended (or none ran) before an echo came.
  enum class Delivery : std::uint8_t { Pending, Undelivered };

  std::uint64_t id = 0;  // local, unique for the State's life (from 1)
  Kind kind = Kind::Channel;
  Delivery delivery = Delivery::Pending;
  std::uint32_t channel_id = 0;  // Channel, Comment: the channel or room it was written in
  std::uint64_t msg_ts = 0;      // Comment: the commented message
  std::uint64_t to = 0;          // Dm: the partner's account
  std::string body;
  std::optional<messages::ReplyTo> reply;  // Channel: the quoted message
  std::optional<messages::Bytes> image;    // Dm: the attached photo
  std::string server;                      // session_server when it was written
  std::uint64_t written_ms = 0;            // wall clock, ms since 1970

  friend bool operator==(const OutgoingLine&, const OutgoingLine&) = default;
};

// Oldest first.
using OutgoingLines = std::vector<OutgoingLine>;

// What an echo from the server says about a line, for matching it to the
// oldest pending one of the same place and text.
struct OutgoingEcho {
  OutgoingLine::Kind kind = OutgoingLine::Kind::Channel;
  std::uint32_t channel_id = 0;  // Channel, Comment
  std::uint64_t msg_ts = 0;      // Comment
  std::uint64_t to = 0;          // Dm
  std::string_view body;
};

}  // namespace state
