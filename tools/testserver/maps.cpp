/*
 * Keeps the maps and roles of each channel in one process-wide table and answers the messages that
 * read or change them. The connection loop offers a message to serve_board, which looks up or
 * changes the table under the mutex and then sends the result to the asking member, and after a
 * change to the others in the channel too. A finished upload enters by pin_uploaded_map and ends
 * in the same list broadcast. Data is copied out while locked and the mutex released before the
 * hub sends, so a slow client doesn't keep other threads from the table.
 */
#include "maps.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "hub.h"
#include "server.h"
#include "script.h"
#include "transfers.h"

namespace testserver {

namespace {

// Upper bound for the data of one FilePiece; the last piece of a map may be shorter.
constexpr std::size_t kPiece = 49'152;

struct PinnedMap {
  std::uint64_t file_id = 0;
  std::string name;
  messages::Bytes data;
};

// The mutex covers all the other fields. A channel without an entry is answered like one whose
// list is empty.
struct Board {
  std::mutex mutex;
  std::map<std::uint32_t, std::vector<PinnedMap>> maps;  // by channel, in pin order
  std::map<std::uint32_t, std::vector<messages::RoleDef>> roles;
  std::uint64_t next_file_id = 900'000;  // apart from the chat files' ids
};

Board& board() {
  static Board b;
  return b;
}

std::string hex(const std::string& s) { return to_hex(std::string_view(s)); }

messages::WarehouseMapList list_of(std::uint32_t channel) {
  messages::WarehouseMapList l;
  l.channel_id = channel;
  auto& b = board();
  std::lock_guard lock(b.mutex);
  // A lookup with find adds no entry for an unknown channel; the answer is then an empty list.
  if (auto it = b.maps.find(channel); it != b.maps.end())
    for (const auto& m : it->second) l.maps.push_back(messages::MapInfo{m.file_id, m.name, m.data.size()});
  return l;
}

tl::expected<void, std::string> send_list(Hub& hub, Member& to, std::uint32_t channel) {
  auto l = list_of(channel);
  emit(fmt::format("SENT maps channel={} count={} to={}", channel, l.maps.size(), to.user_id));
  return hub.send(to, l);
}

// The new list to every member of the channel; the sender's own send
// decides the result.
tl::expected<void, std::string> list_to_channel(Hub& hub, Member& me, std::uint32_t channel) {
  for (auto& other : hub.members_in(channel))
    if (other->index != me.index) (void)send_list(hub, *other, channel);
  // Sent outside the loop, so the asking member gets the list even when it is not in the channel
  // it named.
  return send_list(hub, me, channel);
}

tl::expected<void, std::string> roles_to(Hub& hub, Member& to, std::uint32_t channel) {
  messages::ChannelRoles r;
  r.channel_id = channel;
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    if (auto it = b.roles.find(channel); it != b.roles.end()) r.roles = it->second;
  }
  emit(fmt::format("SENT roles channel={} count={} to={}", channel, r.roles.size(), to.user_id));
  return hub.send(to, r);
}

// Ids are unique across channels, so the search needs no channel number and stops at the first
// match. The result is a copy, which stays valid if another thread unpins the map during the send.
std::optional<messages::Bytes> map_bytes(std::uint64_t file_id) {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  for (const auto& [ch, list] : b.maps)
    for (const auto& m : list)
      if (m.file_id == file_id) return m.data;
  return std::nullopt;
}

tl::expected<void, std::string> serve_map(Hub& hub, Member& me, std::uint64_t file_id, const messages::Bytes& content) {
  // Taken over the whole map and repeated in each piece; it is not a hash of the single piece.
  const std::uint64_t hash = fnv1a64(content.data(), content.size());
  std::uint32_t seq = 0;
  std::size_t off = 0;
  // The body runs once even for an empty map, which gives one empty piece with last set. A map of
  // 100000 bytes goes out as pieces 0, 1 and 2 with 49152, 49152 and 1696 bytes.
  do {
    const std::size_t n = std::min(kPiece, content.size() - off);
    messages::FilePiece p;
    p.file_id = file_id;
    p.seq = seq++;
    p.last = off + n >= content.size();
    p.total = content.size();
    p.hash = hash;
    p.data.assign(content.begin() + static_cast<std::ptrdiff_t>(off), content.begin() + static_cast<std::ptrdiff_t>(off + n));
    off += n;
    if (auto s = hub.send(me, p); !s) return s;
  } while (off < content.size());
  emit(fmt::format("SENT map id={} pieces={} bytes={}", file_id, seq, content.size()));
  return {};
}

}  // namespace

tl::expected<void, std::string> pin_uploaded_map(Hub& hub, Member& me, const std::string& name, messages::Bytes data) {
  const std::uint32_t channel = me.channel;
  std::uint64_t id = 0;
  // Read before data is moved into the table, because the log line still needs it.
  const std::size_t size = data.size();
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    // The counter only goes up, so the id of an unpinned map is not given to a later one.
    id = b.next_file_id++;
    b.maps[channel].push_back(PinnedMap{id, name, std::move(data)});
  }
  emit(fmt::format("MAP-PINNED channel={} file={} bytes={} name={}", channel, id, size, hex(name)));
  return list_to_channel(hub, me, channel);
}

// The outer optional says whether the message was handled here; none passes it to the next
// handler. The inner result is that of the reply, and an error there ends the connection.
std::optional<tl::expected<void, std::string>> serve_board(Hub& hub, Member& me, const messages::ControlMsg& msg) {
  if (auto* r = msg.get_if<messages::RequestWarehouseMaps>()) return send_list(hub, me, r->channel_id);
  if (auto* r = msg.get_if<messages::RenameMap>()) {
    bool found = false;
    {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      for (auto& m : b.maps[r->channel_id])
        if (m.file_id == r->file_id) {
          m.name = r->new_name;
          found = true;
        }
    }
    // An unknown id counts as handled: nothing is logged or sent, and the connection goes on.
    if (!found) return tl::expected<void, std::string>{};
    emit(fmt::format("MAP-RENAMED channel={} file={} name={}", r->channel_id, r->file_id, hex(r->new_name)));
    return list_to_channel(hub, me, r->channel_id);
  }
  if (auto* u = msg.get_if<messages::UnpinMap>()) {
    std::size_t gone = 0;
    {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      gone = std::erase_if(b.maps[u->channel_id], [&](const PinnedMap& m) { return m.file_id == u->file_id; });
    }
    if (gone == 0) return tl::expected<void, std::string>{};
    emit(fmt::format("MAP-UNPINNED channel={} file={}", u->channel_id, u->file_id));
    return list_to_channel(hub, me, u->channel_id);
  }
  if (auto* f = msg.get_if<messages::RequestFile>()) {
    auto bytes = map_bytes(f->file_id);
    if (!bytes) return std::nullopt;  // a chat file: the transfers serve it
    return serve_map(hub, me, f->file_id, *bytes);
  }
  if (auto* r = msg.get_if<messages::RequestChannelRoles>()) return roles_to(hub, me, r->channel_id);
  if (auto* s = msg.get_if<messages::SetChannelRoles>()) {
    {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      // The new list replaces the old one as a whole, so an empty list clears the channel's roles.
      b.roles[s->channel_id] = s->roles;
    }
    emit(fmt::format("ROLES-SET channel={} count={}", s->channel_id, s->roles.size()));
    for (auto& other : hub.members_in(s->channel_id))
      if (other->index != me.index) (void)roles_to(hub, *other, s->channel_id);
    return roles_to(hub, me, s->channel_id);
  }
  return std::nullopt;
}

}  // namespace testserver
