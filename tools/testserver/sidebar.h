#pragma once
// The test server's channel side for the channel list: a RECV line with the
// JSON form of each received message (tools/wiredump's), full channel and
// room records from --channels-json, private channels that refuse a wrong
// or missing password with ChannelJoinDenied, and CreateChannel(V2) adding a
// channel (owner: the sender's test account, 1000 + its connection number)
// and sending the new list. Extra stdout lines:
//   RECV <{"tag":…,"name":…,"fields":…}> | JOIN-DENIED user=<u> channel=<c> |
//   CREATED channel=<c> name=<hex> password=<none|n bytes>
// The account messages keep their own masked lines (accounts.h), and voice
// over TCP gets no RECV line. Connection threads; one mutex guards the table.

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "hub.h"
#include "server.h"

namespace testserver {

// --channels-json FILE: {"channels":[{ChannelInfo fields…, "password": null|"…"}],
// "rooms":[{RoomInfo fields…}]} with channel ids 1, 2, … in order. Exits
// with code 2 on a bad file. True when `arg` was this option.
bool parse_sidebar_option(const std::string& arg, int& i, int argc, char** argv, Config& cfg);

// The channel records LoginOk carries; none without --channels-json (then
// the --channels names are used).
std::optional<std::vector<messages::ChannelInfo>> sidebar_channels();

// The channel of the list named exactly `name`: the --channels-json records
// and every channel created since (the first of equal names), with its
// password when private. None while only the --channels names are in use.
struct NamedChannel {
  std::uint32_t id = 0;
  std::optional<std::string> password;
};
std::optional<NamedChannel> sidebar_channel_named(const std::string& name);

// After LoginOk: the rooms of each channel (RoomListUpdate per parent).
tl::expected<void, std::string> send_rooms(Hub& hub, Member& me);

// The RECV line, then JoinChannel's password check and CreateChannel; none
// when the message is left to the rest of the dispatch.
std::optional<tl::expected<void, std::string>> serve_sidebar(Hub& hub, Member& me, const messages::ControlMsg& msg,
                                                             const Config& cfg);

}  // namespace testserver
