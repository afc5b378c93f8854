#pragma once
// The test server's channel board: the maps pinned to each channel (from
// complete UploadMap uploads, kept in memory under their own file ids),
// RequestWarehouseMaps answered with WarehouseMapList, the list sent again
// to the channel after every change (a new map, RenameMap, UnpinMap), a
// map's bytes served on RequestFile as FilePiece pieces; and each channel's
// roles: RequestChannelRoles and SetChannelRoles answered with ChannelRoles
// (after a set, to every member of the channel). Stdout lines:
//   MAP-PINNED channel=<c> file=<id> bytes=<n> name=<hex> | MAP-RENAMED channel=<c> file=<id> name=<hex> |
//   MAP-UNPINNED channel=<c> file=<id> | SENT maps channel=<c> count=<n> to=<user> |
//   SENT map id=<id> pieces=<n> bytes=<n> | ROLES-SET channel=<c> count=<n> | SENT roles channel=<c> count=<n> to=<user>
// Connection threads; one mutex guards the tables.

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "messages/codec.h"

namespace testserver {

class Hub;
struct Member;

// A complete, checked map upload of `me`: pinned to its channel, and the
// channel's new list sent to its members.
tl::expected<void, std::string> pin_uploaded_map(Hub& hub, Member& me, const std::string& name, messages::Bytes data);

// The board's messages (and RequestFile of a map id); none for any other.
std::optional<tl::expected<void, std::string>> serve_board(Hub& hub, Member& me, const messages::ControlMsg& msg);

}  // namespace testserver
