#pragma once
// What talcli shows of the shared state: a small View taken from one
// StateSnapshot, and the JSON events that tell one View from the next.
// Plain values; no locks, no threads.
//
// Event lines (one JSON object each, UTF-8 kept as it is):
//   {"event":"status","status":"idle|connecting|reconnecting|connected|failed","text":...}
//   {"event":"channels","channels":[{"id","name","users","password"}...]}
//   {"event":"channel","channel_id":N,"name":...}        the current channel moved
//   {"event":"members","channel_id":N,"members":[{"id","nick","speaking","muted","server_muted","status"}...]}
//   {"event":"chat","channel_id":N,"nick":...,"text":...,"ts":N,"system":bool[,"reply"][,"file"]}
//   {"event":"notice","text":...}
//   {"event":"download","file_id":N,"received":N,"total":N,"done":bool[,"error"]}
//   {"event":"update","kind":"available|progress|message",...}
//   {"event":"outgoing","id":N,"state":"pending|undelivered|delivered","kind":"channel|dm|comment","text":...,
//    "channel_id":N|"to":N[,"msg_ts":N]}   an own line on its way; "delivered" when the server's echo took it
//   {"event":"stalled","stalled":bool}      nothing has come from the server for a keepalive interval

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/shared/chat_line.h"
#include "state/shared/conn_status.h"
#include "state/shared/outgoing_line.h"

namespace state {
struct StateSnapshot;
}

namespace talcli {

// Keys keep the order they were written in, "event" first.
using Json = nlohmann::ordered_json;

struct ChannelEntry {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t users = 0;
  bool password = false;
  friend bool operator==(const ChannelEntry&, const ChannelEntry&) = default;
};

struct MemberEntry {
  std::uint64_t id = 0;
  std::string nick;
  bool speaking = false;
  bool muted = false;
  bool server_muted = false;  // an admin muted the member for everybody
  std::uint8_t status = 0;    // 0 online, 1 away, 2 busy
  friend bool operator==(const MemberEntry&, const MemberEntry&) = default;
};

struct View {
  state::ConnStatus status;
  std::vector<ChannelEntry> channels;
  std::optional<std::uint32_t> current_channel;
  std::vector<MemberEntry> members;  // of the current channel, the server's order
  // The current channel's lines. A line is new when its pointer was not in
  // the previous view: the state replaces an edited line by a new one and
  // never changes one in place.
  state::LineList lines;
  std::optional<std::string> notice;
  std::map<std::uint64_t, state::DownloadEntry> downloads;
  state::UpdateStatus update;
  state::OutgoingLines outgoing;
  bool stalled = false;
  // Lines the user took out of the list (sent again or thrown away): their
  // leaving is no delivery. Filled by the caller, not from the snapshot.
  std::set<std::uint64_t> taken;

  // The listed name of the current channel, if it has one.
  std::optional<std::string> current_name() const;
};

View view_of(const state::StateSnapshot& snap);

// Events in a fixed order: status, channels, channel, members, chat lines
// (oldest first), notice, downloads (by file id), update, stalled, own lines
// on their way (in the list's order, then the delivered ones by id).
std::vector<Json> changes(const View& before, const View& after);

const char* status_name(state::ConnStatus::Kind kind);

// One event as one line, without the newline: UTF-8 as it is, control
// characters escaped, invalid UTF-8 replaced by U+FFFD instead of failing.
std::string json_line(const Json& event);

}  // namespace talcli
