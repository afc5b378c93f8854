/*
 * Keeps the channel texts that can still be reacted to, pinned, edited or deleted, and turns such
 * requests into broadcasts to the channel. note_text fills g_messages as the hub relays a text;
 * serve_chat_edits later finds the entry by its stamp, changes it under g_mutex and sends the
 * result through each_in. note_text runs with the hub's mutex held and each_in takes that mutex
 * itself, so g_mutex has to be released before each_in, or two threads could wait for each other.
 * A refused request still counts as served: it prints a REFUSED line and returns success.
 */
#include "chat_edits.h"
#include "script.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "hub.h"
#include "server.h"

namespace testserver {

namespace {

// Users are held as a set, so the same user reacting twice with one emoji counts once.
struct Reaction {
  std::string emoji;
  std::set<std::uint64_t> users;
};

struct Message {
  std::uint32_t channel = 0;
  std::uint64_t user = 0;
  std::string nick, body;
  std::vector<Reaction> reactions;  // in the order first given
  bool pinned = false;
};

// Guards g_messages and g_pin_order, which change together: a deleted message leaves both.
std::mutex g_mutex;
std::map<std::uint64_t, Message> g_messages;  // by ts
// Stamps in the order of pinning, across all channels; pins_of picks out one channel's.
std::vector<std::uint64_t> g_pin_order;

// Builds the reactions as one receiver sees them: the counts are the same for everybody, the last
// field tells whether this receiver is among the users. It works on the message passed in and
// touches no shared state, so it needs no lock when given a copy.
messages::MsgMeta meta_for(const Message& m, std::uint64_t receiver) {
  messages::MsgMeta meta;
  for (const auto& r : m.reactions)
    if (!r.users.empty())
      meta.reactions.push_back(messages::ReactionCount{r.emoji, static_cast<std::uint32_t>(r.users.size()),
                                                       r.users.count(receiver) > 0});
  return meta;
}

// Call with g_mutex held. The result follows g_pin_order, so the latest pin comes last, and each
// body is cut to its first 120 bytes.
std::vector<messages::PinnedMsg> pins_of(std::uint32_t channel) {
  std::vector<messages::PinnedMsg> pins;
  for (std::uint64_t ts : g_pin_order)
    if (auto it = g_messages.find(ts); it != g_messages.end() && it->second.channel == channel && it->second.pinned)
      pins.push_back(messages::PinnedMsg{ts, it->second.nick, it->second.body.substr(0, 120)});
  return pins;
}

// Asks `make` for a message per member of the channel; nullopt skips that member. Send errors are
// dropped so that one closed connection does not keep the others from getting theirs, and the
// result is success either way.
tl::expected<void, std::string> each_in(Hub& hub, std::uint32_t channel,
                                        const std::function<std::optional<messages::ControlMsg>(Member&)>& make) {
  for (auto& m : hub.members_in(channel))
    if (auto msg = make(*m)) (void)hub.send(*m, *msg);
  return {};
}

}  // namespace

void note_text(std::uint32_t channel, std::uint64_t ts, std::uint64_t user, const std::string& nick,
               const std::string& body) {
  std::lock_guard lock(g_mutex);
  // Starts without reactions and unpinned; an entry already under the same stamp is replaced
  // whole.
  g_messages[ts] = Message{channel, user, nick, body, {}, false};
}

std::optional<tl::expected<void, std::string>> serve_chat_edits(Hub& hub, Member& me, const messages::ControlMsg& msg) {
  if (msg.get_if<messages::TypingNotice>()) {
    emit(fmt::format("TYPING user={} channel={}", me.user_id, me.channel));
    const messages::TypingBroadcast b{me.user_id, me.nickname};
    const std::uint64_t self = me.user_id;
    return each_in(hub, me.channel, [&](Member& m) -> std::optional<messages::ControlMsg> {
      if (m.user_id == self) return std::nullopt;
      return messages::ControlMsg(b);
    });
  }
  if (auto* r = msg.get_if<messages::React>()) {
    std::unique_lock lock(g_mutex);
    auto it = g_messages.find(r->msg_ts);
    // A stamp from another channel is refused like an unknown one, so a member only reaches
    // messages of the channel it is in now.
    if (it == g_messages.end() || it->second.channel != me.channel) {
      emit(fmt::format("REFUSED react user={} ts={}", me.user_id, r->msg_ts));
      return tl::expected<void, std::string>{};
    }
    auto& rs = it->second.reactions;
    auto e = std::find_if(rs.begin(), rs.end(), [&](const Reaction& x) { return x.emoji == r->emoji; });
    if (r->on) {
      // The insert may move the vector's elements, so the iterator is taken anew from its result.
      if (e == rs.end()) e = rs.insert(rs.end(), Reaction{r->emoji, {}});
      e->users.insert(me.user_id);
    } else if (e != rs.end()) {
      e->users.erase(me.user_id);
      // A reaction nobody holds any more is removed, so the same emoji given later goes to the end
      // of the order.
      if (e->users.empty()) rs.erase(e);
    }
    // Looked up again because `e` may have been erased above; then the count stays 0.
    std::size_t count = 0;
    for (const auto& x : rs)
      if (x.emoji == r->emoji) count = x.users.size();
    emit(fmt::format("REACT user={} ts={} emoji={} on={} count={}", me.user_id, r->msg_ts, to_hex(r->emoji), r->on ? 1 : 0,
                     count));
    // The copy lets meta_for run for each receiver after the unlock, while other threads may
    // change or erase the stored message.
    const Message copy = it->second;
    lock.unlock();
    return each_in(hub, copy.channel, [&](Member& m) -> std::optional<messages::ControlMsg> {
      return messages::ControlMsg(messages::MsgMetaUpdate{copy.channel, r->msg_ts, meta_for(copy, m.user_id)});
    });
  }
  if (auto* p = msg.get_if<messages::PinMessage>()) {
    std::unique_lock lock(g_mutex);
    auto it = g_messages.find(p->msg_ts);
    if (it == g_messages.end() || it->second.channel != me.channel) {
      emit(fmt::format("REFUSED pin user={} ts={}", me.user_id, p->msg_ts));
      return tl::expected<void, std::string>{};
    }
    it->second.pinned = p->on;
    // Removing before adding keeps a stamp in the list at most once and moves a repeated pin to
    // the end: with 5, 7 pinned, pinning 5 again gives 7, 5.
    std::erase(g_pin_order, p->msg_ts);
    if (p->on) g_pin_order.push_back(p->msg_ts);
    const std::uint32_t channel = it->second.channel;
    const auto pins = pins_of(channel);
    emit(fmt::format("PIN user={} ts={} on={} pins={}", me.user_id, p->msg_ts, p->on ? 1 : 0, pins.size()));
    lock.unlock();
    const messages::PinnedUpdate u{channel, pins};
    return each_in(hub, channel, [&](Member&) -> std::optional<messages::ControlMsg> { return messages::ControlMsg(u); });
  }
  const bool edit = msg.get_if<messages::EditMessage>() != nullptr;
  if (edit || msg.get_if<messages::DeleteMessage>()) {
    const std::uint64_t ts = edit ? msg.get_if<messages::EditMessage>()->msg_ts : msg.get_if<messages::DeleteMessage>()->msg_ts;
    std::unique_lock lock(g_mutex);
    auto it = g_messages.find(ts);
    // Only the author changes a message here (the server checks the sender, not the client).
    if (it == g_messages.end() || it->second.channel != me.channel || it->second.user != me.user_id) {
      emit(fmt::format("REFUSED {} user={} ts={}", edit ? "edit" : "delete", me.user_id, ts));
      return tl::expected<void, std::string>{};
    }
    // Copied out because the delete branch erases the entry that `it` points to.
    const std::uint32_t channel = it->second.channel;
    std::optional<messages::ControlMsg> out;
    if (edit) {
      it->second.body = msg.get_if<messages::EditMessage>()->body;
      emit(fmt::format("EDIT user={} ts={} body={}", me.user_id, ts, to_hex(it->second.body)));
      out = messages::ControlMsg(messages::MessageEdited{channel, ts, it->second.body});
    } else {
      g_messages.erase(it);
      std::erase(g_pin_order, ts);
      emit(fmt::format("DELETE user={} ts={}", me.user_id, ts));
      out = messages::ControlMsg(messages::MessageDeleted{channel, ts});
    }
    lock.unlock();
    return each_in(hub, channel, [&](Member&) { return out; });
  }
  return std::nullopt;
}

}  // namespace testserver
