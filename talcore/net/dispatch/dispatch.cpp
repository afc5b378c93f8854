#include "net/dispatch/dispatch.h"

#include <atomic>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "history/history.h"
#include "net/dispatch/dispatch_texts.h"
#include "net/dispatch/ordered_lane.h"
#include "net/dispatch/session_state_ops.h"
#include "runtime/process_wide.h"

namespace net {

using messages::ControlMsg;
using state::ChatLine;
using state::State;

namespace {

// ======================================================================= helpers

bool in_channel(const State& st, std::uint32_t channel_id) {
  return st.current_channel && *st.current_channel == channel_id;
}

// The own nickname as the server lists it (comments carry only the nick).
const std::string* own_nick(const State& st) {
  if (!st.own_user) return nullptr;
  for (const auto& u : st.user_list)
    if (u.user_id == *st.own_user) return &u.nickname;
  return nullptr;
}

// Sort key of a line: its ts, with 0 (system lines) after every dated line.
std::uint64_t order_key(const state::ChatLinePtr& line) { return line->ts == 0 ? UINT64_MAX : line->ts; }

void sort_lines(state::LineList& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const state::ChatLinePtr& a, const state::ChatLinePtr& b) { return order_key(a) < order_key(b); });
}

// Whether an edit or deletion of the message `ts` applies to the line. The
// client's own system lines share ts 0 with nothing the server sent, so a
// message naming ts 0 must not rewrite or remove them.
bool names(const ChatLine& line, std::uint64_t ts) { return line.ts == ts && !line.system; }

void trim_front(state::LineList& list) { state::trim_oldest_lines(list); }

// History lines the disk could not keep up with: one log line for the
// first and then one per hundred, so a flood does not flood the log too.
// The count is the lane's (`after`: its total with these `dropped`), so
// each network thread's scope counts its own.
void note_history_dropped(std::size_t dropped, std::size_t after) {
  const std::size_t before = after - dropped;
  if (before == 0 || before / 100 != after / 100)
    clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kNet, "история не успевает на диск: не записано строк {}">(), after));
}

// A history read or append prepared under the lock, done after it.
struct HistoryLoad {
  std::string server;
  std::uint32_t channel_id = 0;
  std::string channel;
};

struct HistoryAppend {
  std::string server;
  std::string channel;
  std::uint32_t channel_id = 0;
  ChatLine line;
  std::uint64_t quota = 0;
};

// ---- UTF-8 for the DM preview (decoded texts are valid UTF-8) --------------

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code point starting at `i`; `len` gets its byte length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  len = 1;
  for (int k = 0; k < extra && i + len < s.size() && is_continuation(static_cast<unsigned char>(s[i + len])); ++k, ++len)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + len]) & 0x3F);
  return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, i, len))) return false;
    i += len;
  }
  return true;
}

// The first `n` code points.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    if (count == n) return std::string(s.substr(0, i));
    ++count;
  }
  return std::string(s);
}

constexpr std::size_t kDmPreviewChars = 80;

// ---- the channel vocabularies of the vote line ------------------------------

struct Vocabulary {
  std::string_view hold_label;
  std::string_view leader_genitive;
};

Vocabulary vocabulary(std::uint8_t theme) {
  switch (theme) {
    case 1: return {"ВСЕ В СБОРЕ (держать всем)", "старшего"};
    case 2: return {"СТАРТ КАНАЛА (держать всем)", "командира"};
    case 3: return {"ПЛАНЁРКА (держать всем)", "руководителя"};
    case 4: return {"ПОГНАЛИ! (держать всем)", "главного"};
    case 5: return {"СОБРАНИЕ (держать всем)", "модератора"};
    default: return {"ОБЩИЙ СБОР (держать всем)", "ведущего"};
  }
}

std::string_view before_paren(std::string_view label) {
  const auto at = label.find(" (");
  return at == std::string_view::npos ? label : label.substr(0, at);
}

// ---- the blocking runner ------------------------------------------------------

// The live scopes, newest last; the newest one's runner is the one in use. A
// scope that ends takes only its own entry away, so scopes of two network
// threads that end out of order never leave a runner of a gone pool behind.
struct RunnerEntry {
  std::uint64_t id = 0;
  BlockingRunner runner;
  std::shared_ptr<OrderedLane> lane;  // over `runner`
};

void run_on_detached_thread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

struct RunnerStack {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<RunnerEntry> live;
  std::shared_ptr<OrderedLane> fallback =
      std::make_shared<OrderedLane>(run_on_detached_thread, state::kMaxHistoryQueueBytes);  // no scope live
};

RunnerStack& runners() { return runtime::process_wide<RunnerStack>(); }

// A history append on the newest scope's lane, as run_blocking_in_order
// does: the lines it dropped, and the lane's count of dropped lines after.
struct PostedAppend {
  std::size_t dropped = 0;
  std::size_t lane_dropped = 0;
};
PostedAppend post_history_append(std::function<void()> job, std::size_t bytes) {
  std::shared_ptr<OrderedLane> lane;
  {
    auto& stack = runners();
    std::lock_guard lock(stack.mutex);
    lane = stack.live.empty() ? stack.fallback : stack.live.back().lane;
  }
  const std::size_t dropped = lane->post(std::move(job), bytes);
  return {dropped, lane->dropped()};
}

// ======================================================================= cases

class Dispatcher {
 public:
  Dispatcher(const StateHandle& s, const RepaintHook& hook) : s_(s), hook_(hook) {}

  template <class F>
  void change(F&& body) {
    s_->change(hook_, [&](State& st) { body(st); });
  }

  // ---- login and session
  void on(messages::LoginOk m) {
    clientlog::append_line(
        fmt::format(fmt::runtime(texts::kLogLoginOk), m.session_id, m.your_user, m.channels.size(), m.server_app_version));
    std::optional<std::pair<std::uint32_t, std::string>> first;
    if (!m.channels.empty()) first.emplace(m.channels.front().id, m.channels.front().name);
    std::optional<HistoryLoad> load;
    change([&](State& st) {
      st.conn_status = state::ConnStatus::connected();
      st.failover.reset();  // a connection succeeded: the notice has done its work
      st.own_user = m.your_user;
      st.session_id = m.session_id;
      st.current_channel = first ? std::optional<std::uint32_t>(first->first) : std::nullopt;
      // The first channel's view starts here, as a channel switch starts
      // one: older lines may exist (on the first session of a run the flag
      // would otherwise stay at its initial false, and the first channel
      // would never page back; a reconnection already resets it to true).
      st.has_more_history = true;
      st.channel_list = std::move(m.channels);
      push_system_line(st, texts::kConnectedEncrypted);
      if (st.chat_history && first) load = HistoryLoad{st.session_server, first->first, first->second};
      // Whatever the status was (a download in progress too): the server
      // offers a newer build.
      if (m.server_app_version > kOwnAppVersion) st.update = state::UpdateStatus::available(m.server_app_version);
    });
    if (load) spawn_history_load(s_, hook_, load->channel_id, std::move(load->server), std::move(load->channel));
  }

  bool refused(std::string_view log_template, std::string_view status_template, const std::string& reason) {
    clientlog::append_line(fmt::format(fmt::runtime(log_template), reason));
    set_conn_status(s_, hook_, state::ConnStatus::failed(fmt::format(fmt::runtime(status_template), reason)));
    return true;
  }

  bool on(messages::LoginRejected m) { return refused(texts::kLogLoginRejected, texts::kStatusRejected, m.reason); }
  bool on(messages::Kicked m) { return refused(texts::kLogKicked, texts::kStatusKicked, m.reason); }

  void on(messages::ChannelJoinDenied m) {
    change([&](State& st) {
      push_system_line(st, fmt::format(fmt::runtime(texts::kJoinDenied), m.reason));
      st.join_denied = state::JoinDenied{m.channel_id, std::move(m.reason)};
    });
  }

  void on(messages::Notice m) {
    change([&](State& st) {
      if (auto name = missing_channel_name(m.text)) st.missing_channel = std::string(*name);
      push_system_line(st, std::move(m.text));
    });
  }

  // ---- members, channels, speaking
  void on(messages::UserListUpdate m) {
    std::optional<HistoryLoad> load;
    change([&](State& st) {
      const bool same = in_channel(st, m.channel_id);
      st.current_channel = m.channel_id;
      st.user_list = std::move(m.users);
      if (same) return;
      st.drop_stale_view();
      st.lines_mut().clear();
      st.prune_orphans();
      st.msg_meta_mut().clear();
      st.pinned.clear();
      st.polls_mut().clear();
      st.comments.reset();
      st.edited.clear();
      st.has_more_history = true;
      if (st.chat_history) {
        // A room's history is kept under the room's own name and id.
        if (auto name = st.channel_name(m.channel_id)) load = HistoryLoad{st.session_server, m.channel_id, std::move(*name)};
      }
    });
    if (load) spawn_history_load(s_, hook_, load->channel_id, std::move(load->server), std::move(load->channel));
  }

  void on(messages::SpeakingUpdate m) {
    change([&](State& st) {
      for (auto& u : st.user_list) {
        if (u.user_id == m.user) {
          u.speaking = m.speaking;
          break;
        }
      }
    });
  }

  void on(messages::ChannelListUpdate m) {
    change([&](State& st) { st.channel_list = std::move(m.channels); });
  }

  // ---- chat lines and private messages
  void on(messages::TextBroadcast m) {
    std::optional<HistoryAppend> append;
    change([&](State& st) {
      // The echo of an own line: delivered, wherever the user is now.
      if (st.own_user && m.from == *st.own_user)
        st.confirm_outgoing({state::OutgoingLine::Kind::Channel, m.channel_id, 0, 0, m.body});
      if (!in_channel(st, m.channel_id)) return;
      ChatLine line{std::move(m.nick), std::move(m.body), {}, std::move(m.reply), m.ts, false};
      if (st.chat_history) {
        if (auto name = st.channel_name(m.channel_id))
          append = HistoryAppend{st.session_server, std::move(*name), m.channel_id, line, st.history_quota_bytes};
      }
      st.append_line(std::move(line));
    });
    // Outside the lock and off this task: the ordered lane keeps the lines
    // in order, and a slow disk delays only the writes behind it. Each
    // queued append keeps its line until it runs, so it weighs its bytes
    // against the lane's budget: past it the oldest unwritten lines go.
    if (append) {
      const std::size_t weight =
          sizeof(HistoryAppend) + state::line_bytes(append->line) + append->server.size() + append->channel.size();
      const PostedAppend posted = post_history_append(
          [a = std::move(*append)] { history::append(a.server, a.channel, a.channel_id, a.line, a.quota); }, weight);
      if (posted.dropped != 0) note_history_dropped(posted.dropped, posted.lane_dropped);
    }
  }

  void on(messages::FileMeta m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      state::ChatFile file{std::move(m.name), std::move(m.thumb), m.file_id, m.from, m.owner_acc, m.size, m.kind};
      auto& list = st.lines_mut();
      list.push_back(state::share_line(ChatLine{std::move(m.nick), std::move(m.caption), std::move(file), {}, m.ts, false}));
      // A file line normally comes in order; only an earlier stamp than the
      // line before it sorts the list.
      if (list.size() >= 2 && m.ts != 0 && m.ts < order_key(list[list.size() - 2])) sort_lines(list);
      trim_front(list);
    });
  }

  void on(messages::PrivateBroadcast m) {
    change([&](State& st) {
      const bool outgoing = st.own_user && *st.own_user == m.from;
      const std::uint64_t peer = outgoing ? m.to : m.from;
      st.private_names[peer] = outgoing ? std::move(m.to_nick) : std::move(m.from_nick);
      st.push_private(peer, state::PrivateLine{std::move(m.body), m.ts, outgoing});
      if (!outgoing && !(st.private_open && *st.private_open == peer)) st.private_unread.insert(peer);
    });
  }

  // ---- video wishes, roles, squads, maps
  void on(messages::VideoQualityWanted m) {
    const std::uint64_t now = s_->wall_ms();
    change([&](State& st) {
      if (m.level < 1 || m.level > 3) return;
      st.quality_wanted[m.from] = state::VideoWish{m.max_dim, m.level, m.codecs, m.loss, now};
    });
  }

  void on(messages::ChannelRoles m) {
    change([&](State& st) { st.channel_roles[m.channel_id] = std::move(m.roles); });
  }

  void on(messages::WarehouseMapList m) {
    change([&](State& st) { st.warehouse_maps[m.channel_id] = std::move(m.maps); });
  }

  void on(messages::SquadVoteBegin m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      st.squad_vote = state::SquadVote{std::move(m.candidates), m.deadline_ms};
      st.squad_result.reset();
      const Vocabulary words = vocabulary(st.channel_theme(m.channel_id));
      push_system_line(st, fmt::format(fmt::runtime(texts::kSquadVote), before_paren(words.hold_label), words.leader_genitive));
    });
  }

  void on(messages::SquadCommander m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      st.squad_vote.reset();
      st.squad_result = state::SquadResult{std::nullopt, m.commander, m.seed, m.roles_deadline_ms};
    });
  }

  // ---- history pages, edits, pins, metadata
  void on(messages::ChatHistory m) {
    change([&](State& st) {
      if (in_channel(st, m.channel_id) && !m.lines.empty()) merge_history_lines(st, std::move(m.lines), false);
    });
  }

  void on(messages::ChatHistoryOlder m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      st.has_more_history = m.has_more;
      if (!m.lines.empty()) merge_history_lines(st, std::move(m.lines), true);
    });
  }

  void on(messages::MessageEdited m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      const auto& shown = *st.lines;
      const auto it = std::find_if(shown.begin(), shown.end(), [&](const state::ChatLinePtr& l) { return names(*l, m.msg_ts); });
      if (it == shown.end()) return;
      const auto at = it - shown.begin();
      auto& list = st.lines_mut();  // may be a fresh copy: index, not iterator
      ChatLine edited = *list[static_cast<std::size_t>(at)];
      edited.body = std::move(m.body);
      list[static_cast<std::size_t>(at)] = state::share_line(std::move(edited));
      st.edited.insert(m.msg_ts);
    });
  }

  void on(messages::MessageDeleted m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      std::erase_if(st.lines_mut(), [&](const state::ChatLinePtr& l) { return names(*l, m.msg_ts); });
      st.msg_meta_mut().erase(m.msg_ts);
      st.edited.erase(m.msg_ts);
    });
    // The local file forgets the message whether or not the user is in the
    // channel and whatever the history switch says.
    auto where = s_->read([&](const State& st) -> std::optional<std::pair<std::string, std::string>> {
      auto name = st.channel_name(m.channel_id);
      if (!name) return std::nullopt;
      return std::pair{st.session_server, std::move(*name)};
    });
    if (!where) return;
    // Behind the appends still queued, so it also removes a line that was
    // received just before and is not on disk yet.
    run_blocking_in_order([server = std::move(where->first), name = std::move(where->second), id = m.channel_id,
                           ts = m.msg_ts]() mutable { history::rewrite_task(std::move(server), std::move(name), id, ts); });
  }

  void on(messages::MsgMetaUpdate m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      if (m.meta.empty()) {
        st.msg_meta_mut().erase(m.msg_ts);
      } else {
        st.msg_meta_mut()[m.msg_ts] = std::move(m.meta);
      }
    });
  }

  void on(messages::PinnedUpdate m) {
    change([&](State& st) {
      if (in_channel(st, m.channel_id)) st.pinned = std::move(m.pins);
    });
  }

  void on(messages::VoiceText m) {
    change([&](State& st) { st.voice_texts[m.file_id] = std::move(m.text); });
  }

  // ---- comments and polls
  void on(messages::Comments m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      state::LineList thread;
      thread.reserve(m.lines.size());
      for (const auto& h : m.lines) thread.push_back(state::share_line(ChatLine::from_hist(h)));
      st.comments_for = m.msg_ts;
      st.comments = state::SharedBox<state::LineList>(std::move(thread));
    });
  }

  void on(messages::CommentBroadcast m) {
    change([&](State& st) {
      // A comment carries its author's nick alone; with the own nick not
      // listed, the place and the text must do.
      const std::string* nick = own_nick(st);
      if (!nick || *nick == m.line.nick)
        st.confirm_outgoing({state::OutgoingLine::Kind::Comment, m.channel_id, m.msg_ts, 0, m.line.body});
      if (!in_channel(st, m.channel_id) || !st.comments || st.comments_for != m.msg_ts) return;
      const auto& thread = **st.comments;
      if (std::any_of(thread.begin(), thread.end(), [&](const state::ChatLinePtr& l) { return l->ts == m.line.ts; })) return;
      st.comments->make_mut().push_back(state::share_line(ChatLine::from_hist(m.line)));
    });
  }

  void on(messages::PollState m) {
    change([&](State& st) {
      if (!in_channel(st, m.channel_id)) return;
      const std::uint64_t key = m.poll_ts;
      st.polls_mut()[key] = std::move(m);
    });
  }

  // ---- direct messages
  void on(messages::DmList m) {
    change([&](State& st) {
      st.own_account = m.me;
      st.dm_peers = std::move(m.peers);
    });
  }

  void on(messages::DmHistory m) {
    change([&](State& st) { st.dm_threads_mut()[m.peer] = std::move(m.lines); });
  }

  void on(messages::DmBroadcast m) {
    change([&](State& st) {
      bool own = false;
      if (st.own_account) {
        own = m.from == *st.own_account;
      } else if (st.own_user) {
        const auto& roster = *st.roster_accounts;
        if (auto it = roster.find(*st.own_user); it != roster.end()) own = it->second != 0 && it->second == m.from;
      }
      const std::uint64_t peer = own ? m.to : m.from;
      if (own) st.confirm_outgoing({state::OutgoingLine::Kind::Dm, 0, 0, m.to, m.body});
      const bool photo_only = blank(m.body) && m.image.has_value();
      std::string preview = photo_only ? std::string(texts::kDmPhotoPreview) : first_chars(m.body, kDmPreviewChars);
      st.dm_threads_mut()[peer].push_back(messages::DmLine{m.from, std::move(m.body), m.ts, std::move(m.image)});

      const bool open = st.dm_open && *st.dm_open == m.from;
      auto it = std::find_if(st.dm_peers.begin(), st.dm_peers.end(), [&](const messages::DmPeer& p) { return p.acc == peer; });
      if (it != st.dm_peers.end()) {
        it->last_body = std::move(preview);
        it->last_ts = m.ts;
        if (!own) {
          it->nick = std::move(m.from_nick);
          it->online = true;
          if (!open && it->unread != UINT32_MAX) ++it->unread;
        }
      } else {
        messages::DmPeer entry;
        entry.acc = peer;
        entry.nick = own ? std::string() : std::move(m.from_nick);
        entry.last_body = std::move(preview);
        entry.last_ts = m.ts;
        entry.last_seen = 0;
        entry.online = !own;
        entry.unread = (own || open) ? 0 : 1;
        st.dm_peers.push_back(std::move(entry));
      }
      if (st.dm_peers.size() >= 2)
        std::stable_sort(st.dm_peers.begin(), st.dm_peers.end(),
                         [](const messages::DmPeer& a, const messages::DmPeer& b) { return a.last_ts > b.last_ts; });
    });
  }

  // ---- channel, room, member and channel-settings updates
  void on(messages::ChannelEmblem m) {
    change([&](State& st) {
      if (!m.image) {
        st.channel_emblems.erase(m.channel_id);
      } else {
        // Kept only for a listed channel or room, within the emblem budget.
        st.store_emblem(m.channel_id, state::EmblemEntry{m.ver, std::move(*m.image)});
      }
    });
  }

  void on(messages::ChannelPin m) {
    change([&](State& st) { st.channel_pin = state::ChannelPinInfo{std::move(m.pin), m.channel_id, m.expires}; });
  }

  void on(messages::PinJoined m) {
    change([&](State& st) { st.pin_joined = state::PinJoinedInfo{std::move(m.name), std::move(m.password)}; });
  }

  void on(messages::ChannelMembers m) {
    change([&](State& st) { st.channel_members_mut()[m.channel_id] = std::move(m.members); });
  }

  void on(messages::TypingBroadcast m) {
    const std::uint64_t until = state::saturating_add(s_->wall_ms(), state::kTypingMs);
    change([&](State& st) { st.typing[m.user_id] = state::TypingEntry{std::move(m.nick), until}; });
  }

  void on(messages::ChannelActivity m) {
    change([&](State& st) { st.channel_activity[m.channel_id] = m.last_msg_ts; });
  }

  void on(messages::ChannelRenamed m) {
    change([&](State& st) { st.rename_notice = state::RenameNotice{std::move(m.old_name), std::move(m.new_name)}; });
  }

  void on(messages::VoiceActiveState m) {
    change([&](State& st) {
      if (m.active) {
        st.voice_active_users.insert(m.user_id);
      } else {
        st.voice_active_users.erase(m.user_id);
      }
    });
  }

  void on(messages::RoomListUpdate m) {
    change([&](State& st) {
      std::erase_if(st.room_list, [&](const messages::RoomInfo& r) { return r.parent == m.parent; });
      st.room_list.insert(st.room_list.end(), std::make_move_iterator(m.rooms.begin()), std::make_move_iterator(m.rooms.end()));
    });
  }

  void on(messages::RosterAccounts m) {
    change([&](State& st) {
      state::RosterMap map;
      map.reserve(m.pairs.size());
      for (const auto& [user, account] : m.pairs) map[user] = account;  // a later pair wins
      // A new box: a snapshot holding the old map keeps it.
      st.roster_accounts = state::SharedBox<state::RosterMap>(std::move(map));
    });
  }

  void on(messages::ChannelThemes m) {
    change([&](State& st) {
      for (const auto& e : m.themes) {
        if (e.theme != 0) {
          st.channel_themes[e.id] = e.theme;
        } else {
          st.channel_themes.erase(e.id);
        }
      }
    });
  }

  void on(messages::ChannelProxy m) {
    change([&](State& st) {
      const std::uint32_t x = m.channel_id;
      if (st.current_channel) {
        const std::uint32_t c = st.resolve_room(*st.current_channel);
        const bool lobby = !st.channel_list.empty() && st.channel_list.front().id == c;
        if (c == x && !lobby) {
          // The answer for the channel the user is in has come: the session
          // stops asking, and the record is no longer a leftover.
          st.proxy_answered = x;
          st.proxy_request.reset();
          st.proxy_orphaned_ms.reset();
        }
      }
      const state::ResolvedChannel applies = st.resolve_channel();
      if (!applies.real || applies.id != x) return;
      if (!m.cfg) {
        st.channel_proxy.reset();
        return;
      }
      // The user's consent survives only an update of the same proxy.
      const auto& prev = st.channel_proxy;
      const bool keep = prev && prev->channel_id == x && prev->cfg.host == m.cfg->host && prev->cfg.port == m.cfg->port;
      const bool enabled = keep && prev->proxy_enabled;
      st.channel_proxy = state::ChannelProxyState{std::move(*m.cfg), x, enabled, m.ver};
    });
  }

  // ---- account results and login offers
  void on(messages::AuthResult m) {
    change([&](State& st) {
      if (!m.ok) {
        st.account_error = m.error ? std::move(*m.error) : std::string(texts::kAccountError);
        return;
      }
      st.account_error.reset();
      st.site_login_offer.reset();
      if (!m.email) {
        st.account_email.reset();
        st.token_update = state::TokenUpdate{state::TokenUpdate::Kind::Clear, {}};
        return;
      }
      st.account_email = std::move(*m.email);
      if (m.token) st.token_update = state::TokenUpdate{state::TokenUpdate::Kind::Set, std::move(*m.token)};
      if (m.bio && m.accent_idx) st.profile_update = state::ProfileUpdate{std::move(*m.bio), *m.accent_idx};
    });
  }

  void on(messages::YandexAuthUrl m) {
    change([&](State& st) {
      if (m.url) {
        st.auth_url = std::move(*m.url);
      } else {
        st.account_error = std::string(texts::kYandexNotConfigured);
      }
    });
  }

  void on(messages::SiteLoginOffer m) {
    change([&](State& st) { st.site_login_offer = state::SiteLoginOffer{std::move(m.url), std::move(m.user_code)}; });
  }

  // Client-sent tags, the ones the session consumes itself and the ones the
  // client has no use for: no change, no revision step, no repaint.
  template <class T>
  void on(T&&) {}

 private:
  const StateHandle& s_;
  const RepaintHook& hook_;
};

// One message into its overload; true when the server finally refused the
// session (only the refusals return a value).
template <class T>
bool apply(Dispatcher& d, T& m) {
  if constexpr (std::is_same_v<decltype(d.on(std::move(m))), bool>) {
    return d.on(std::move(m));
  } else {
    d.on(std::move(m));
    return false;
  }
}

}  // namespace

// ======================================================================= entry

bool apply_server_msg(ControlMsg msg, const StateHandle& s, const RepaintHook& hook) {
  Dispatcher d(s, hook);
  return msg.visit([&](auto& m) { return apply(d, m); });
}

std::optional<std::string_view> missing_channel_name(std::string_view text) {
  const std::string_view suffix = texts::kNoticeNotFoundSuffix;
  for (std::string_view prefix : {std::string_view(texts::kNoticeChannelPrefix), std::string_view(texts::kNoticeWarehousePrefix)}) {
    if (text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix))
      return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  }
  return std::nullopt;
}

void merge_history_lines(State& st, std::vector<messages::HistLine> lines, bool older) {
  struct Key {
    std::uint64_t ts;
    std::string_view nick;
    std::string_view body;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      std::size_t h = std::hash<std::uint64_t>{}(k.ts);
      h ^= std::hash<std::string_view>{}(k.nick) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h ^= std::hash<std::string_view>{}(k.body) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      return h;
    }
  };
  // The shown lines stay alive (and unchanged) while the set is used.
  const state::LineList shown = *st.lines;
  std::unordered_set<Key, KeyHash> known;
  known.reserve(shown.size());
  for (const auto& l : shown) known.insert(Key{l->ts, l->nick, l->body});

  state::LineList fresh;
  fresh.reserve(lines.size());
  for (auto& h : lines) {
    // The set is not extended here: a line twice in one page stays twice.
    if (known.contains(Key{h.ts, h.nick, h.body})) continue;
    fresh.push_back(state::share_line(ChatLine{std::move(h.nick), std::move(h.body), {}, std::move(h.reply), h.ts, false}));
  }
  known.clear();
  if (fresh.empty()) return;

  if (!older) {
    auto& list = st.lines_mut();
    list.insert(list.end(), fresh.begin(), fresh.end());
  } else {
    fresh.insert(fresh.end(), shown.begin(), shown.end());
    st.lines = state::SharedBox<state::LineList>(std::move(fresh));
  }
  auto& list = st.lines_mut();
  sort_lines(list);
  if (!older) {
    trim_front(list);
  } else {
    state::trim_newest_lines(list);  // an older page keeps the oldest lines
  }
}

void spawn_history_load(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, std::string server_name,
                        std::string channel_name) {
  run_blocking_detached([s, hook, channel_id, server = std::move(server_name), name = std::move(channel_name)]() mutable {
    history::load_task(std::move(server), std::move(name), channel_id,
                       [&](std::vector<ChatLine> lines, std::uint32_t id) { load_history_lines(s, hook, std::move(lines), id); });
  });
}

void load_history_lines(const StateHandle& s, const RepaintHook& hook, std::vector<ChatLine> lines, std::uint32_t channel_id) {
  update_state(s, hook, [&](State& st) {
    if (!in_channel(st, channel_id)) return;  // the user has moved on
    st.prepend_history(std::move(lines));
  });
}

// ======================================================================= blocking runner

BlockingRunnerScope::BlockingRunnerScope(BlockingRunner runner) {
  auto lane =
      std::make_shared<OrderedLane>(runner ? runner : BlockingRunner(run_on_detached_thread), state::kMaxHistoryQueueBytes);
  auto& stack = runners();
  std::lock_guard lock(stack.mutex);
  id_ = stack.next_id++;
  stack.live.push_back(RunnerEntry{id_, std::move(runner), std::move(lane)});
}

BlockingRunnerScope::~BlockingRunnerScope() {
  auto& stack = runners();
  std::shared_ptr<OrderedLane> lane;
  {
    std::lock_guard lock(stack.mutex);
    for (const auto& e : stack.live)
      if (e.id == id_) lane = e.lane;
  }
  // Emptied while the scope still takes jobs, then once more after it has
  // stopped taking them, for a job that came in between.
  if (lane) lane->drain();
  {
    std::lock_guard lock(stack.mutex);
    std::erase_if(stack.live, [this](const RunnerEntry& e) { return e.id == id_; });
  }
  if (lane) lane->drain();
}

void run_blocking_detached(std::function<void()> job) {
  BlockingRunner runner;
  {
    auto& stack = runners();
    std::lock_guard lock(stack.mutex);
    if (!stack.live.empty()) runner = stack.live.back().runner;
  }
  if (runner) {
    runner(std::move(job));
    return;
  }
  run_on_detached_thread(std::move(job));
}

std::size_t run_blocking_in_order(std::function<void()> job, std::size_t bytes) {
  std::shared_ptr<OrderedLane> lane;
  {
    auto& stack = runners();
    std::lock_guard lock(stack.mutex);
    lane = stack.live.empty() ? stack.fallback : stack.live.back().lane;
  }
  return lane->post(std::move(job), bytes);
}

std::size_t pending_history_bytes() {
  std::vector<std::shared_ptr<OrderedLane>> lanes;
  {
    auto& stack = runners();
    std::lock_guard lock(stack.mutex);
    lanes.push_back(stack.fallback);
    for (const auto& e : stack.live) lanes.push_back(e.lane);
  }
  std::size_t total = 0;
  for (const auto& lane : lanes) total += lane->pending_bytes();
  return total;
}

void flush_history_writes() {
  std::vector<std::shared_ptr<OrderedLane>> lanes;
  {
    auto& stack = runners();
    std::lock_guard lock(stack.mutex);
    lanes.push_back(stack.fallback);
    for (const auto& e : stack.live) lanes.push_back(e.lane);
  }
  for (const auto& lane : lanes) lane->drain();  // outside the stack lock: a job may hand over more work
}

}  // namespace net
