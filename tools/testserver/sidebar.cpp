/*
 * Holds the channel list, the private channels' passwords, the rooms and the proxies in one locked
 * table, and answers the messages that read or change them. The table is loaded from a JSON file
 * named by an option; without one, it takes over the plain channel names when the first channel is
 * created. serve_sidebar logs a message and then tries the kinds it knows in turn, giving none for
 * what the hub or a later handler must deal with. Replies are sent after the mutex is released,
 * which is needed because send_rooms locks it again itself.
 */
#include "sidebar.h"
#include "script.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "wiredump/wire_json.h"

namespace testserver {

namespace {

struct Table {
  std::mutex mutex;
  // False means that channels has not been filled yet and the names in Config are the list to use.
  bool loaded = false;
  // In id order without gaps: the channel with id n is at position n - 1, which is why a new id is
  // the size plus 1.
  std::vector<messages::ChannelInfo> channels;
  std::map<std::uint32_t, std::string> passwords;  // private channels only
  std::vector<messages::RoomInfo> rooms;
  // One proxy per channel: its version (raised by every change) and its
  // configuration, none after a removal.
  struct Proxy {
    std::uint32_t ver = 0;
    std::optional<messages::ProxyCfg> cfg;
  };
  std::map<std::uint32_t, Proxy> proxies;
};

Table& table() {
  static Table t;
  return t;
}

// Ends the process with status 2, so the code after a failed check can rely on the value it
// tested.
[[noreturn]] void bad_file(const std::string& why) {
  std::fprintf(stderr, "testserver: --channels-json: %s\n", why.c_str());
  std::exit(2);
}

void load(const std::string& path, Config& cfg) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad_file("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = wirejson::parse_strict(ss.str());
  if (!j) bad_file(j.error());
  if (!j->is_object() || !(*j)["channels"].is_array()) bad_file("no \"channels\" array");
  auto& t = table();
  std::lock_guard lock(t.mutex);
  cfg.channels.clear();
  // A copy of the entry, because the password is erased from it before from_json reads the rest.
  for (auto c : (*j)["channels"]) {
    if (!c.is_object()) bad_file("a channel is not an object");
    std::optional<std::string> password;
    if (c.contains("password")) {
      // A password that is not a string counts as none and leaves the channel open; an empty
      // string still makes it private.
      if (c["password"].is_string()) password = c["password"].get<std::string>();
      c.erase("password");
    }
    messages::ChannelInfo info;
    wirejson::ReadContext rc;
    if (!wirejson::from_json(c, info, rc)) bad_file(rc.error());
    // Checked before the entry is added: with two channels stored, the next one must have id 3.
    if (info.id != t.channels.size() + 1) bad_file(fmt::format("channel ids count from 1 in order, got {}", info.id));
    info.has_password = password.has_value();
    if (password) t.passwords[info.id] = *password;
    // Config's names are rebuilt from the file, so code that uses only the names sees the same
    // channels in the same order.
    cfg.channels.push_back(info.name);
    t.channels.push_back(std::move(info));
  }
  if (j->contains("rooms")) {
    for (const auto& r : (*j)["rooms"]) {
      messages::RoomInfo room;
      wirejson::ReadContext rc;
      if (!wirejson::from_json(r, room, rc)) bad_file(rc.error());
      t.rooms.push_back(std::move(room));
    }
  }
  t.loaded = true;
}

}  // namespace

bool parse_sidebar_option(const std::string& arg, int& i, int argc, char** argv, Config& cfg) {
  if (arg != "--channels-json") return false;
  if (i + 1 >= argc) bad_file("needs a file");
  // The index is moved on to the file name, so the caller's loop doesn't take it for another
  // option.
  load(argv[++i], cfg);
  return true;
}

std::optional<std::vector<messages::ChannelInfo>> sidebar_channels() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.loaded) return std::nullopt;
  return t.channels;
}

std::optional<NamedChannel> sidebar_channel_named(const std::string& name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& c : t.channels) {
    // Names are not checked for duplicates; the channel with the lowest id wins.
    if (c.name != name) continue;
    NamedChannel found{c.id, std::nullopt};
    if (auto it = t.passwords.find(c.id); it != t.passwords.end()) found.password = it->second;
    return found;
  }
  return std::nullopt;
}

tl::expected<void, std::string> send_rooms(Hub& hub, Member& me) {
  // Rooms are grouped by parent channel and copied under the lock, then sent as one update per
  // parent in ascending id order. A channel without rooms gets no update, and with no rooms at all
  // the call succeeds without sending.
  std::map<std::uint32_t, std::vector<messages::RoomInfo>> by_parent;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& r : t.rooms) by_parent[r.parent].push_back(r);
  }
  for (auto& [parent, rooms] : by_parent)
    if (auto sent = hub.send(me, messages::RoomListUpdate{parent, std::move(rooms)}); !sent) return sent;
  return {};
}

// The line a received message leaves in the log; a proxy's password is
// never written, only its length.
std::string recv_line(const messages::ControlMsg& msg) {
  if (const auto* p = msg.get_if<messages::SetChannelProxy>(); p && p->cfg && !p->cfg->password.empty()) {
    // Masking works on a copy, so the message being handled keeps its real password. One of 8
    // bytes is logged as "<masked, 8 bytes>".
    messages::SetChannelProxy masked = *p;
    masked.cfg->password = fmt::format("<masked, {} bytes>", p->cfg->password.size());
    return "RECV " + wirejson::dump(wirejson::message_to_json(messages::ControlMsg{masked}));
  }
  return "RECV " + wirejson::dump(wirejson::message_to_json(msg));
}

std::optional<tl::expected<void, std::string>> serve_sidebar(Hub& hub, Member& me, const messages::ControlMsg& msg,
                                                             const Config& cfg) {
  // Logged before any kind is tried, so messages that are refused or passed on leave a line too;
  // media messages are left out.
  if (!msg.holds<messages::MediaOverTcp>()) emit(recv_line(msg));
  auto& t = table();
  if (auto* rp = msg.get_if<messages::RequestChannelProxy>()) {
    // Version 0 without a configuration is the answer for a channel whose proxy was never set.
    messages::ChannelProxy answer{rp->channel_id, 0, std::nullopt};
    {
      std::lock_guard lock(t.mutex);
      if (auto it = t.proxies.find(rp->channel_id); it != t.proxies.end()) {
        answer.ver = it->second.ver;
        answer.cfg = it->second.cfg;
      }
    }
    return hub.send(me, answer);
  }
  if (auto* sp = msg.get_if<messages::SetChannelProxy>()) {
    // The refusal is only logged; the member gets no reply and stays connected.
    if (!me.is_admin) {
      emit(fmt::format("REFUSED SetChannelProxy channel={} by={}", sp->channel_id, me.user_id));
      return tl::expected<void, std::string>{};
    }
    messages::ChannelProxy changed{sp->channel_id, 0, sp->cfg};
    {
      std::lock_guard lock(t.mutex);
      auto& p = t.proxies[sp->channel_id];
      p.cfg = sp->cfg;
      // The entry stays in the map when its configuration is cleared, so versions keep rising: the
      // first set gives 1, clearing it gives 2, the next set 3.
      changed.ver = ++p.ver;
    }
    emit(fmt::format("PROXY channel={} ver={} {}", sp->channel_id, changed.ver, sp->cfg ? "set" : "cleared"));
    // The channel's members and the owner who changed it hear the new version.
    bool told_me = false;
    // The admin may be outside the channel, and then gets a copy of its own after the loop. Failed
    // sends to members are ignored here.
    for (const auto& m : hub.members_in(sp->channel_id)) {
      if (m.get() == &me) told_me = true;
      (void)hub.send(*m, changed);
    }
    if (!told_me) return hub.send(me, changed);
    return tl::expected<void, std::string>{};
  }
  if (auto* j = msg.get_if<messages::JoinChannel>()) {
    bool denied = false;
    {
      std::lock_guard lock(t.mutex);
      auto it = t.passwords.find(j->channel_id);
      // Only channels with a stored password can deny a join; a request without a password is
      // denied just like one with a wrong password.
      denied = it != t.passwords.end() && (!j->password || *j->password != it->second);
    }
    if (!denied) return std::nullopt;  // the hub joins
    emit(fmt::format("JOIN-DENIED user={} channel={}", me.user_id, j->channel_id));
    return hub.send(me, messages::ChannelJoinDenied{j->channel_id, "Неверный пароль канала"});
  }
  if (auto* st = msg.get_if<messages::SetStatus>()) {
    hub.set_status(me, st->status);
    return tl::expected<void, std::string>{};
  }
  if (auto* sm = msg.get_if<messages::SetServerMute>()) {
    if (!hub.set_server_mute(me, sm->user, sm->muted))
      emit(fmt::format("REFUSED SetServerMute user={} by={}", sm->user, me.user_id));
    return tl::expected<void, std::string>{};
  }
  // The two room messages share the lookup, the rights check and the broadcast; exactly one of the
  // pointers is set inside the block.
  const auto* life = msg.get_if<messages::SetRoomLife>();
  const auto* voice = msg.get_if<messages::SetRoomVoice>();
  if (life || voice) {
    const std::uint32_t id = life ? life->room : voice->room;
    // Stays false both for an unknown room and for a member without the right to change it, so the
    // two give the same REFUSED line.
    bool changed = false;
    {
      std::lock_guard lock(t.mutex);
      for (auto& r : t.rooms) {
        if (r.id != id) continue;
        // Only an admin or the room's parent channel's owner manages it.
        bool owner = false;
        for (const auto& c : t.channels)
          if (c.id == r.parent && c.owner && *c.owner == 1000 + me.index) owner = true;
        if (!me.is_admin && !owner) break;
        if (life) {
          r.temp = life->temp;
          // A fixed lifetime ends that many minutes from now; 0 has no end.
          const auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count());
          // Minutes become milliseconds in 64-bit arithmetic: a ttl_min of 5 adds 300000 to the
          // current time. A room that isn't temporary gets 0 whatever its ttl_min.
          r.expires_at = life->temp && life->ttl_min ? now_ms + std::uint64_t{life->ttl_min} * 60'000 : 0;
        } else {
          r.voice = voice->voice;
        }
        changed = true;
      }
    }
    if (!changed) {
      emit(fmt::format("REFUSED room={} by={}", id, me.user_id));
      return tl::expected<void, std::string>{};
    }
    // Everybody signed in sees the changed room.
    for (auto& m : hub.logged_in())
      if (auto sent = send_rooms(hub, *m); !sent && m.get() == &me) return sent;
    return tl::expected<void, std::string>{};
  }
  // Both versions of the request are handled alike; only the name and the password are read from
  // them.
  const auto* v1 = msg.get_if<messages::CreateChannel>();
  const auto* v2 = msg.get_if<messages::CreateChannelV2>();
  if (v1 || v2) {
    const std::string& name = v1 ? v1->name : v2->name;
    const std::optional<std::string>& password = v1 ? v1->password : v2->password;
    messages::ChannelListUpdate list;
    {
      std::lock_guard lock(t.mutex);
      // The configured names must enter the table before the new channel does, or it would take id
      // 1. With two names they get 1 and 2, and the new channel 3.
      if (!t.loaded) {
        // Without --channels-json the list so far is the --channels names.
        for (const auto& name : cfg.channels) {
          messages::ChannelInfo named;
          named.id = static_cast<std::uint32_t>(t.channels.size() + 1);
          named.name = name;
          t.channels.push_back(std::move(named));
        }
      }
      messages::ChannelInfo info;
      info.id = static_cast<std::uint32_t>(t.channels.size() + 1);
      info.name = name;
      info.has_password = password.has_value();
      // The same formula as in the room rights check above, so the creator on connection 3 is
      // stored as 1003 and may manage rooms under this channel.
      info.owner = 1000 + me.index;
      if (password) t.passwords[info.id] = *password;
      t.channels.push_back(info);
      // Keeps the next creation from adding the configured names again, and makes sidebar_channels
      // give this list to later logins.
      t.loaded = true;
      list.channels = t.channels;
      emit(fmt::format("CREATED channel={} name={} password={}", info.id, to_hex(name),
                       password ? fmt::format("{} bytes", password->size()) : std::string("none")));
    }
    hub.add_channel();
    // The full list goes back to the creator only.
    return hub.send(me, list);
  }
  return std::nullopt;
}

}  // namespace testserver
