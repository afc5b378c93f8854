/*
 * Turns shared-state snapshots into JSON events by comparing two Views. view_of copies a snapshot
 * into plain values, changes compares an earlier View with a later one and builds the events, and
 * json_line makes each event printable. Nothing is kept between calls, so the caller holds the
 * previous View and fills `taken` in the later one before comparing. With a default View as
 * `before`, the channels, members and lines already present are reported as new.
 */
#include "state_events.h"

#include <algorithm>

#include <unordered_set>

#include "state/shared/snapshot.h"

namespace talcli {

using json = Json;

const char* status_name(state::ConnStatus::Kind kind) {
  switch (kind) {
    case state::ConnStatus::Kind::Idle: return "idle";
    case state::ConnStatus::Kind::Connecting: return "connecting";
    case state::ConnStatus::Kind::Reconnecting: return "reconnecting";
    case state::ConnStatus::Kind::Connected: return "connected";
    case state::ConnStatus::Kind::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can warn when a new kind is left out.
  return "unknown";
}

// Empty both when there is no current channel and when its id is not in the list. changes writes
// either case as a null name.
std::optional<std::string> View::current_name() const {
  if (!current_channel) return std::nullopt;
  for (const auto& c : channels)
    if (c.id == *current_channel) return c.name;
  return std::nullopt;
}

View view_of(const state::StateSnapshot& snap) {
  View v;
  v.status = snap.conn_status;
  for (const auto& c : snap.channel_list) v.channels.push_back({c.id, c.name, c.user_count, c.has_password});
  v.current_channel = snap.current_channel;
  for (const auto& u : snap.user_list) v.members.push_back({u.user_id, u.nickname, u.speaking, u.muted, u.server_muted, static_cast<std::uint8_t>(u.status)});
  // The pointer must not be null. Only the list is copied: its elements still point to the same
  // ChatLine objects, which lets changes recognise old lines by address.
  v.lines = *snap.lines;
  v.notice = snap.notice;
  v.downloads.insert(snap.downloads.begin(), snap.downloads.end());
  v.update = snap.update;
  v.outgoing = *snap.outgoing;
  v.stalled = snap.server_stalled;
  return v;
}

namespace {

// The channel id comes from the View, not from the line, so `v` must be the View that holds the
// line.
json chat_event(const View& v, const state::ChatLine& line) {
  json e = {{"event", "chat"}, {"channel_id", v.current_channel ? json(*v.current_channel) : json(nullptr)}};
  e["nick"] = line.nick;
  e["text"] = line.body;
  e["ts"] = line.ts;
  e["system"] = line.system;
  if (line.reply) e["reply"] = {{"nick", line.reply->nick}, {"snippet", line.reply->snippet}};
  if (line.file) e["file"] = {{"file_id", line.file->file_id}, {"name", line.file->name}, {"size", line.file->size}};
  return e;
}

json update_event(const state::UpdateStatus& u) {
  using K = state::UpdateStatus::Kind;
  switch (u.kind()) {
    case K::Available: return {{"event", "update"}, {"kind", "available"}, {"version", u.version()}};
    case K::Progress: return {{"event", "update"}, {"kind", "progress"}, {"done", u.done()}, {"total", u.total()}};
    case K::Message: return {{"event", "update"}, {"kind", "message"}, {"text", u.text()}};
    // Going back to None is reported too, so a reader can clear what it showed before.
    case K::None: break;
  }
  return {{"event", "update"}, {"kind", "none"}};
}

// `what` is passed in because "delivered" is not a Delivery value: changes infers it from a line's
// absence.
json outgoing_event(const state::OutgoingLine& l, const char* what) {
  using K = state::OutgoingLine::Kind;
  json e = {{"event", "outgoing"}, {"id", l.id}, {"state", what}};
  e["kind"] = l.kind == K::Channel ? "channel" : l.kind == K::Dm ? "dm" : "comment";
  e["text"] = l.body;
  if (l.kind == K::Dm) {
    e["to"] = l.to;
  } else {
    e["channel_id"] = l.channel_id;
  }
  if (l.kind == K::Comment) e["msg_ts"] = l.msg_ts;
  return e;
}

const char* delivery_name(state::OutgoingLine::Delivery d) {
  return d == state::OutgoingLine::Delivery::Pending ? "pending" : "undelivered";
}

}  // namespace

std::vector<json> changes(const View& before, const View& after) {
  std::vector<json> out;
  if (after.status != before.status) {
    json e = {{"event", "status"}, {"status", status_name(after.status.kind())}};
    if (!after.status.text().empty()) e["text"] = after.status.text();
    out.push_back(std::move(e));
  }
  // Lists are sent whole, not as differences, so a reader replaces its copy.
  if (after.channels != before.channels) {
    json list = json::array();
    for (const auto& c : after.channels)
      list.push_back({{"id", c.id}, {"name", c.name}, {"users", c.users}, {"password", c.password}});
    out.push_back({{"event", "channels"}, {"channels", std::move(list)}});
  }
  if (after.current_channel != before.current_channel && after.current_channel) {
    auto name = after.current_name();
    out.push_back({{"event", "channel"}, {"channel_id", *after.current_channel}, {"name", name ? json(*name) : json(nullptr)}});
  }
  // A move to another channel sends the members even if the lists are equal: going from empty
  // channel 3 to empty channel 5 still gives an event with channel_id 5 and an empty array.
  if (after.members != before.members || (after.current_channel != before.current_channel && after.current_channel)) {
    json list = json::array();
    for (const auto& m : after.members)
      list.push_back({{"id", m.id},
                      {"nick", m.nick},
                      {"speaking", m.speaking},
                      {"muted", m.muted},
                      {"server_muted", m.server_muted},
                      {"status", m.status}});
    out.push_back({{"event", "members"},
                   {"channel_id", after.current_channel ? json(*after.current_channel) : json(nullptr)},
                   {"members", std::move(list)}});
  }
  // The set saves scanning the old list for every line. An edited line has a new pointer and so
  // comes out as a chat event again, while a line that dropped off the list gives no event.
  std::unordered_set<const state::ChatLine*> seen;
  seen.reserve(before.lines.size());
  for (const auto& p : before.lines) seen.insert(p.get());
  for (const auto& p : after.lines)
    if (p && !seen.count(p.get())) out.push_back(chat_event(after, *p));
  // Clearing the notice is silent, and the same text set twice in a row is reported once.
  if (after.notice != before.notice && after.notice) out.push_back({{"event", "notice"}, {"text", *after.notice}});
  for (const auto& [id, d] : after.downloads) {
    auto old = before.downloads.find(id);
    if (old != before.downloads.end() && old->second == d) continue;
    json e = {{"event", "download"}, {"file_id", id}, {"received", d.received}, {"total", d.total}, {"done", d.done}};
    if (d.error) e["error"] = *d.error;
    out.push_back(std::move(e));
  }
  if (after.update != before.update) out.push_back(update_event(after.update));
  if (after.stalled != before.stalled) out.push_back({{"event", "stalled"}, {"stalled", after.stalled}});
  // Lines are matched by id and compared by delivery alone: pending turning undelivered gives one
  // event, a repeated pending none.
  for (const auto& l : after.outgoing) {
    auto old = std::find_if(before.outgoing.begin(), before.outgoing.end(), [&](const state::OutgoingLine& b) { return b.id == l.id; });
    if (old == before.outgoing.end() || old->delivery != l.delivery) out.push_back(outgoing_event(l, delivery_name(l.delivery)));
  }
  for (const auto& b : before.outgoing) {
    const bool kept = std::any_of(after.outgoing.begin(), after.outgoing.end(), [&](const state::OutgoingLine& l) { return l.id == b.id; });
    // Only a pending line leaves by an echo; the user's taking is told by
    // the command that took it.
    if (!kept && !after.taken.count(b.id) && b.delivery == state::OutgoingLine::Delivery::Pending)
      out.push_back(outgoing_event(b, "delivered"));
  }
  return out;
}

// Newlines inside texts are escaped, so one event stays one line. The default error handler would
// throw on invalid UTF-8, for example in a nickname.
std::string json_line(const json& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace talcli
