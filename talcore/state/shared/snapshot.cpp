/*
 * Builds the view of State that one frame is drawn from, and keeps it between frames.
 * State::snapshot copies the plain fields, takes a hold on the large boxes, then works out the
 * values that depend on time, on the own user or on the desired channel.
 * SnapshotCache::begin_frame runs it inside the cell's read, only when nothing is held or the
 * revision moved, and gives the result away; end_frame must hand it back, or the next frame builds
 * a new one.
 */
#include "state/shared/snapshot.h"

#include <stdexcept>

#include "state/shared/state_cell.h"
#include "state/shared/state_texts.h"

namespace state {

StateSnapshot::StateSnapshot() = default;
StateSnapshot::StateSnapshot(const StateSnapshot&) = default;
StateSnapshot::StateSnapshot(StateSnapshot&&) noexcept = default;
StateSnapshot& StateSnapshot::operator=(const StateSnapshot&) = default;
StateSnapshot& StateSnapshot::operator=(StateSnapshot&&) noexcept = default;
StateSnapshot::~StateSnapshot() = default;

namespace {

// Gives a label only while the user is elsewhere: with channel 5 desired and the user in a room
// whose parent is 5, the result is empty, unless 5 is now listed under another name.
std::optional<std::string> desired_label_of(const State& s) {
  if (!s.desired) return std::nullopt;
  const DesiredChannel& d = *s.desired;
  if (s.current_channel && s.resolve_room(*s.current_channel) == d.channel_id) {
    const auto* listed = s.find_channel(d.channel_id);
    if (!listed || listed->name == d.channel_name) return std::nullopt;
  }
  if (!d.room_name) return d.channel_name;
  return d.channel_name + " \u203A " + *d.room_name;
}

std::optional<ChannelProxyState> visible_proxy(const State& s, std::uint64_t now) {
  // Hides the proxy without clearing it, since the state is const here; at exactly the orphan time
  // plus kProxyOrphanMs it is already hidden.
  if (s.proxy_orphaned_ms && now >= saturating_add(*s.proxy_orphaned_ms, kProxyOrphanMs)) return std::nullopt;
  const ResolvedChannel resolved = s.resolve_channel();
  if (!resolved.real || !s.channel_proxy || s.channel_proxy->channel_id != resolved.id) return std::nullopt;
  return s.channel_proxy;
}

}  // namespace

StateSnapshot State::snapshot() const {
  const std::uint64_t now = now_ms();  // read before any copying
  StateSnapshot snap;

  snap.revision = revision_;
  snap.own_user = own_user;
  snap.current_channel = current_channel;
  snap.rtt_ms = rtt_ms;
  snap.conn_status = conn_status;
  snap.failover = failover;
  snap.update = update;
  snap.squad_result = squad_result;
  snap.self_muted = self_muted;
  snap.self_deafened = self_deafened;
  snap.self_voice_active = self_voice_active;
  snap.self_speaking = self_speaking;
  snap.mic_failure = mic_failure;
  snap.has_more_history = has_more_history;
  snap.server_stalled = server_stalled;
  snap.session_server = session_server;
  snap.channel_list = channel_list;
  snap.room_list = room_list;
  snap.user_list = user_list;
  snap.lan_servers = lan_servers;
  snap.server_list = server_list;
  snap.server_list_error = server_list_error;
  snap.dm_peers = dm_peers;
  snap.pinned = pinned;
  snap.squad_vote = squad_vote;
  snap.account_email = account_email;
  snap.account_error = account_error;
  snap.site_login_offer = site_login_offer;
  snap.profile_update = profile_update;
  snap.channel_pin = channel_pin;
  snap.voice_active_users = voice_active_users;
  snap.private_names = private_names;
  snap.private_unread = private_unread;
  snap.downloads = downloads;
  snap.channel_roles = channel_roles;
  snap.channel_activity = channel_activity;
  snap.voice_texts = voice_texts;
  snap.channel_themes = channel_themes;

  snap.lines = lines;
  snap.private_chats = private_chats;
  snap.members = members;
  snap.roster_accounts = roster_accounts;
  snap.dm_threads = dm_threads;
  snap.msg_meta = msg_meta;
  snap.polls = polls;
  snap.outgoing = outgoing;
  if (comments) {
    snap.comments_for = comments_for;
    snap.comments = *comments;
  }

  // A set own_account wins over the roster, where an account of 0 counts as not known.
  if (own_account) {
    snap.own_account = own_account;
  } else if (own_user) {
    auto it = roster_accounts->find(*own_user);
    if (it != roster_accounts->end() && it->second != 0) snap.own_account = it->second;
  }
  if (own_user) {
    for (const auto& u : user_list) {
      if (u.user_id == *own_user) {
        snap.own_is_admin = u.is_admin;
        snap.own_status = static_cast<std::uint8_t>(u.status);
        break;
      }
    }
  }
  snap.edited_list.assign(edited.begin(), edited.end());
  // Expired entries are passed over here, not removed.
  for (const auto& [user, entry] : typing) {
    if (entry.until_ms > now && (!own_user || user != *own_user)) snap.typing_nicks.push_back(entry.nick);
  }
  if (notice && now < notice_until_ms) snap.notice = notice;
  snap.desired_label = desired_label_of(*this);
  snap.channel_proxy = visible_proxy(*this, now_ms());
  snap.current_theme = current_channel ? channel_theme(*current_channel) : 0;
  return snap;
}

StateSnapshot SnapshotCache::begin_frame(SharedState& cell) {
  cell.read([&](const State& st) {
    if (!held_ || seen_revision_ != st.revision()) {
      // If building throws, held_ is empty, so the next call builds again although this revision
      // is already noted.
      seen_revision_ = st.revision();
      held_.reset();  // the old snapshot goes before the new one is built
      held_ = st.snapshot();
      ++builds_;
    }
  });
  if (!held_) throw std::logic_error(texts::kSnapshotCache);
  StateSnapshot out = std::move(*held_);
  // A moved-from optional still counts as filled, so without this the next call could hand out a
  // snapshot whose boxes are null.
  held_.reset();
  return out;
}

// seen_revision_ stays as begin_frame set it, so a change made during drawing is noticed by the
// next begin_frame.
void SnapshotCache::end_frame(StateSnapshot snapshot) { held_ = std::move(snapshot); }

}  // namespace state
