#pragma once
// State: everything the client knows about its server session and about the
// parts of the screen that the core drives. It lives inside one SharedState
// (state_cell.h), behind one lock, for the whole run. Every method and every
// field access below expects the caller to hold that lock; no method touches
// the revision or calls the repaint hook (SharedState::change does both, and
// is the only writer of the revision).
//
// Large collections sit in SharedBox so that a snapshot holds them without
// copying; writers reach them only through the *_mut accessors, which copy a
// box first while a snapshot still holds it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "messages/control_msg.h"
#include "messages/media.h"
#include "messages/records.h"
#include "state/shared/chat_line.h"
#include "state/shared/conn_status.h"
#include "state/shared/outgoing_line.h"
#include "state/shared/shared_box.h"
#include "state/shared/wall_clock.h"

namespace state {

struct Settings;
struct StateSnapshot;

// ---------------------------------------------------------------- limits

inline constexpr std::size_t kMaxLines = 2'000;         // lines of the current channel
inline constexpr std::size_t kMaxPrivateLines = 500;    // per private partner
// Byte budgets over what kept lines hold (texts and thumbnails): a server may
// send lines of up to a frame's size, so the line counts alone would let one
// hold gigabytes. Past a budget the oldest lines go; the newest always stays.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;         // lines of the current channel
inline constexpr std::size_t kMaxPrivateBytes = 16u << 20;      // per private partner
inline constexpr std::size_t kMaxPrivateTotalBytes = 64u << 20;  // all private conversations
// History appends waiting for the disk (each keeps its line until it is
// written): a disk slower than the server drops the oldest unwritten ones.
inline constexpr std::size_t kMaxHistoryQueueBytes = 16u << 20;
// Finished pictures kept for drawing (emblems only for channels the server
// has listed); past a budget the ones never drawn go first, then the
// ones drawn longest ago. A dropped one is asked for again when drawn.
inline constexpr std::size_t kMaxAvatarStoreBytes = 64u << 20;  // user avatars
inline constexpr std::size_t kMaxEmblemStoreBytes = 16u << 20;  // channel emblems
// Received video: fragments of frames being put together (all senders
// together), and whole frames handed to the decoder and not yet released
// by it. Past either the oldest frame goes.
inline constexpr std::size_t kMaxVideoPendingBytes = 48u << 20;
inline constexpr std::size_t kMaxVideoQueueBytes = 48u << 20;
// Conversations kept; past it the one quiet longest goes (never the one just
// written to, nor the one on screen).
inline constexpr std::size_t kMaxPrivatePartners = 100;
inline constexpr std::uint64_t kNoticeMs = 15'000;      // channel-gone notice on screen
inline constexpr std::uint64_t kProxyOrphanMs = 600'000;  // proxy shown after its session ended
inline constexpr std::uint64_t kTypingMs = 4'000;       // a typing entry lives this long

// ---------------------------------------------------------------- small records

// The channel (and room) to return to after a reconnect.
struct DesiredChannel {
  std::string channel_name;               // the channel's listed name when chosen
  std::optional<std::string> room_name;   // when a room was chosen
  std::optional<std::string> password;    // sent when rejoining
  std::optional<std::uint32_t> room;      // room id when a room was chosen
  std::uint32_t channel_id = 0;           // the room's parent when a room was chosen
  friend bool operator==(const DesiredChannel&, const DesiredChannel&) = default;
};

// When a kept picture was stored and last drawn, on State's picture clock
// (0: never drawn). Not part of the picture's value: equality ignores it.
// `drawn` moves under the lock from the const drawing accessors.
struct PictureUse {
  std::uint64_t stored = 0;
  mutable std::uint64_t drawn = 0;
  friend bool operator==(const PictureUse&, const PictureUse&) { return true; }
};

struct EmblemEntry {
  std::uint32_t ver = 0;
  messages::Bytes image;
  PictureUse use{};
  friend bool operator==(const EmblemEntry&, const EmblemEntry&) = default;
};

struct AvatarEntry {
  messages::Bytes image;
  messages::AvatarKind kind = messages::AvatarKind::Png;
  std::uint32_t ver = 0;
  PictureUse use{};
  friend bool operator==(const AvatarEntry&, const AvatarEntry&) = default;
};

// What a drawing accessor found: the picture, nothing, or nothing because
// the budget dropped it (then the drawer asks the server for it again; the
// mark is given out once, so one drawer asks once).
template <class Entry>
struct DrawnPicture {
  std::optional<Entry> entry;
  bool dropped = false;
};

struct TypingEntry {
  std::string nick;
  std::uint64_t until_ms = 0;  // receipt + kTypingMs
  friend bool operator==(const TypingEntry&, const TypingEntry&) = default;
};

struct ChannelPinInfo {
  std::string pin;
  std::uint32_t channel_id = 0;
  std::uint64_t expires = 0;
  friend bool operator==(const ChannelPinInfo&, const ChannelPinInfo&) = default;
};

struct SquadVote {
  std::vector<std::uint64_t> candidates;
  std::uint64_t deadline_ms = 0;
  friend bool operator==(const SquadVote&, const SquadVote&) = default;
};

struct SquadResult {
  std::optional<double> seen_at;  // UI input time at which it was shown
  std::uint64_t commander = 0;
  std::uint64_t seed = 0;
  std::uint64_t roles_deadline_ms = 0;
  friend bool operator==(const SquadResult&, const SquadResult&) = default;
};

// The effective channel's upstream proxy as last received.
struct ChannelProxyState {
  messages::ProxyCfg cfg;
  std::uint32_t channel_id = 0;
  bool proxy_enabled = false;  // the user's switch for using it
  std::uint32_t ver = 0;       // version of the channel's proxy settings
  friend bool operator==(const ChannelProxyState&, const ChannelProxyState&) = default;
};

// Retry record of the RequestChannelProxy cycle.
struct ProxyRequest {
  std::uint64_t at_ms = 0;
  std::uint32_t channel = 0;
  std::uint8_t tries = 0;
  friend bool operator==(const ProxyRequest&, const ProxyRequest&) = default;
};

// A datagram's sender: numeric IPv4 or IPv6 text and port.
struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

struct LanServer {
  messages::DiscoveryReply reply;
  SocketAddress from;
  friend bool operator==(const LanServer&, const LanServer&) = default;
};

// One server of the public list (servers.json).
struct ServerEntry {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string region;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// A listed server with its latency probe (TCP connect time), none until measured.
struct ListedServer {
  ServerEntry entry;
  std::optional<std::uint32_t> probe_ms;
  // Absent until a probe reported; false when no attempt connected (off-line),
  // which the list shows differently from "not probed yet".
  std::optional<bool> reachable;
  friend bool operator==(const ListedServer&, const ListedServer&) = default;
};

struct SiteLoginOffer {
  std::string url;
  std::string user_code;
  friend bool operator==(const SiteLoginOffer&, const SiteLoginOffer&) = default;
};

// What to do with the saved sign-in token.
struct TokenUpdate {
  enum class Kind : std::uint8_t { Nothing, Clear, Set };
  Kind kind = Kind::Nothing;
  std::string token;  // Set only
  friend bool operator==(const TokenUpdate&, const TokenUpdate&) = default;
};

struct ProfileUpdate {
  std::string bio;
  std::uint8_t accent = 0;
  friend bool operator==(const ProfileUpdate&, const ProfileUpdate&) = default;
};

struct PinJoinedInfo {
  std::string name;
  std::optional<std::string> password;
  friend bool operator==(const PinJoinedInfo&, const PinJoinedInfo&) = default;
};

struct RenameNotice {
  std::string old_name;
  std::string new_name;
  friend bool operator==(const RenameNotice&, const RenameNotice&) = default;
};

struct JoinDenied {
  std::uint32_t channel_id = 0;
  std::string reason;
  friend bool operator==(const JoinDenied&, const JoinDenied&) = default;
};

// A viewer's wish for this client's video, with the wall-clock time it came.
struct VideoWish {
  std::uint16_t max_dim = 0;
  std::uint8_t level = 0;
  std::uint8_t codecs = 0;
  std::uint8_t loss = 0;
  std::uint64_t received_at = 0;  // ms since 1970
  friend bool operator==(const VideoWish&, const VideoWish&) = default;
};

struct QualityPending {
  std::uint32_t level = 0;
  std::uint64_t since_ms = 0;
  friend bool operator==(const QualityPending&, const QualityPending&) = default;
};

// ---------------------------------------------------------------- collections

using MsgMetaMap = std::unordered_map<std::uint64_t, messages::MsgMeta>;       // by msg_ts
using PollMap = std::unordered_map<std::uint64_t, messages::PollState>;        // by poll_ts
using MemberMap = std::unordered_map<std::uint32_t, std::vector<messages::MemberInfo>>;  // by channel
using RosterMap = std::unordered_map<std::uint64_t, std::uint64_t>;            // user id -> account
using DmThreadMap = std::unordered_map<std::uint64_t, std::vector<messages::DmLine>>;  // by peer account
// By partner user id; each conversation in its own box, so a line for one
// partner copies neither the others' lines nor, under a snapshot, more than
// the bounded map of boxes.
using PrivateLines = std::vector<PrivateLine>;
using PrivateChatMap = std::unordered_map<std::uint64_t, SharedBox<PrivateLines>>;

// The "resolved effective channel" answer of State::resolve_channel.
struct ResolvedChannel {
  bool real = false;        // not the lobby (first listed channel)
  std::uint32_t id = 0;     // meaningless when real is false and no channel is set
};

// One (code, name) pair of state::theme_names.
using ThemeName = std::pair<std::uint8_t, std::string_view>;

// What a kept line holds beyond its fixed size: texts and thumbnail.
std::size_t line_bytes(const ChatLine& line) noexcept;
std::size_t line_bytes(const PrivateLine& line) noexcept;
// Drops the oldest lines beyond kMaxLines or kMaxLineBytes (live lines).
void trim_oldest_lines(LineList& list);
// Drops the newest lines beyond those limits (an older page keeps the oldest).
void trim_newest_lines(LineList& list);

// history_quota_bytes from chat_history_gb: clamped to [0.05, 50] in single
// precision, widened, times 10^9, truncated; not-a-number gives 0.
std::uint64_t history_quota_bytes(float chat_history_gb) noexcept;

// Six theme codes, one per byte, lowest byte first -> their (code, name).
std::array<ThemeName, 6> theme_names(std::uint64_t codes);

class State {
 public:
  explicit State(WallClock clock = system_wall_ms);
  ~State();  // out of line (state.cpp): the members' destruction is compiled once
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // -------------------------------------------------- session and connection
  std::optional<std::uint64_t> own_user;
  std::optional<std::uint64_t> session_id;
  ConnStatus conn_status;
  std::optional<FailoverNotice> failover;  // survives the end of a session
  std::string session_server;  // "host:port" of the current (or last) session
  std::optional<std::uint32_t> rtt_ms;
  bool tcp_fallback = false;
  // Connected, but nothing has come from the server for a keepalive
  // interval: the status says so instead of "Подключено".
  bool server_stalled = false;

  // -------------------------------------------------- channels and rooms
  std::vector<messages::ChannelInfo> channel_list;  // server's order; first = lobby
  std::vector<messages::RoomInfo> room_list;
  std::optional<std::uint32_t> current_channel;  // a room id when in a room
  std::optional<DesiredChannel> desired;
  std::optional<std::string> notice;
  std::uint64_t notice_until_ms = 0;
  // The remembered channel has disappeared; automatic rejoining is refused.
  // (Named apart from the method channel_gone(), which sets it.)
  bool channel_is_gone = false;
  std::unordered_map<std::uint32_t, std::uint8_t> channel_themes;
  std::unordered_map<std::uint32_t, std::uint64_t> channel_activity;
  std::unordered_map<std::uint32_t, EmblemEntry> channel_emblems;
  std::unordered_map<std::uint32_t, std::vector<messages::RoleDef>> channel_roles;
  std::unordered_map<std::uint32_t, std::vector<messages::MapInfo>> warehouse_maps;
  std::optional<ChannelPinInfo> channel_pin;
  SharedBox<MemberMap> members;

  // -------------------------------------------------- users and own voice
  std::vector<messages::UserInfo> user_list;
  std::unordered_set<std::uint64_t> voice_active_users;
  SharedBox<RosterMap> roster_accounts;
  std::unordered_map<std::uint64_t, TypingEntry> typing;
  bool self_muted = false;
  bool self_deafened = false;
  bool self_voice_active = false;
  bool self_speaking = false;
  std::optional<bool> voice_active_to_save;
  // Why the microphone could not be opened (Russian, the voice engine's
  // short cause); none while it runs. The devices outlive sessions: a
  // session's end leaves it as it is.
  std::optional<std::string> mic_failure;

  // -------------------------------------------------- chat of the current channel
  SharedBox<LineList> lines;  // oldest first, at most kMaxLines, time-stamp order
  std::unordered_set<std::uint64_t> edited;
  SharedBox<MsgMetaMap> msg_meta;
  SharedBox<PollMap> polls;
  std::vector<messages::PinnedMsg> pinned;
  std::uint64_t comments_for = 0;
  std::optional<SharedBox<LineList>> comments;
  bool has_more_history = false;
  bool chat_history = false;             // set by the core's start
  std::uint64_t history_quota_bytes = 0;  // set by the core's start

  // -------------------------------------------------- private and direct messages
  SharedBox<PrivateChatMap> private_chats;  // at most kMaxPrivateLines each
  std::unordered_map<std::uint64_t, std::string> private_names;
  std::unordered_set<std::uint64_t> private_unread;
  std::optional<std::uint64_t> private_open;  // partner whose conversation is shown
  std::optional<std::uint64_t> own_account;
  std::optional<std::uint64_t> dm_open;
  std::vector<messages::DmPeer> dm_peers;
  SharedBox<DmThreadMap> dm_threads;

  // -------------------------------------------------- own lines on their way
  // Survives the end of a session (not of the process); see outgoing_line.h.
  SharedBox<OutgoingLines> outgoing;

  // -------------------------------------------------- transfers
  std::unordered_map<std::uint64_t, AvatarEntry> avatars;
  std::unordered_map<std::uint64_t, DownloadEntry> downloads;
  std::unordered_map<std::uint64_t, messages::Bytes> file_data;
  std::unordered_map<std::uint64_t, std::string> voice_texts;

  // -------------------------------------------------- squads
  std::optional<SquadVote> squad_vote;
  std::optional<SquadResult> squad_result;

  // -------------------------------------------------- channel proxy
  std::optional<ChannelProxyState> channel_proxy;
  std::optional<std::uint64_t> proxy_orphaned_ms;
  std::optional<ProxyRequest> proxy_request;
  std::optional<std::uint32_t> proxy_answered;

  // -------------------------------------------------- server lists, account, update
  std::vector<LanServer> lan_servers;
  std::vector<ListedServer> server_list;
  std::optional<std::string> server_list_error;
  std::optional<std::string> account_email;
  std::optional<std::string> account_error;
  std::optional<SiteLoginOffer> site_login_offer;
  UpdateStatus update;
  std::string update_url;
  std::optional<std::string> update_signature;  // an empty signature is kept as none
  std::uint64_t update_size = 0;

  // -------------------------------------------------- one-shot values (taken by the app)
  TokenUpdate token_update;
  std::optional<ProfileUpdate> profile_update;
  std::optional<PinJoinedInfo> pin_joined;
  std::optional<std::string> auth_url;
  std::optional<std::string> missing_channel;
  std::optional<RenameNotice> rename_notice;
  std::optional<JoinDenied> join_denied;
  std::unordered_map<std::uint64_t, VideoWish> quality_wanted;  // by viewer user id

  // -------------------------------------------------- kept by the user interface
  std::vector<std::uint64_t> overlay_tiles;
  std::optional<QualityPending> quality_pending;
  std::uint32_t quality_applied = 0;
  std::uint64_t quality_applied_ms = 0;
  bool board_open = false;

  // -------------------------------------------------- copy-on-write accessors
  LineList& lines_mut() { return lines.make_mut(); }
  MsgMetaMap& msg_meta_mut() { return msg_meta.make_mut(); }
  PollMap& polls_mut() { return polls.make_mut(); }
  MemberMap& channel_members_mut() { return members.make_mut(); }
  DmThreadMap& dm_threads_mut() { return dm_threads.make_mut(); }
  PrivateChatMap& private_chats_mut() { return private_chats.make_mut(); }
  RosterMap& roster_accounts_mut() { return roster_accounts.make_mut(); }

  // -------------------------------------------------- line-list invariants
  // Appends a live line; past kMaxLines or kMaxLineBytes the oldest go.
  void append_line(ChatLine line);
  // Older history merged in front; the list is cut to the oldest kMaxLines
  // and put back in time-stamp order.
  void merge_older_lines(std::vector<ChatLine> older);
  // A channel's loaded history in front of the lines held (no sorting, no
  // de-duplication); the oldest beyond kMaxLines go.
  void prepend_history(std::vector<ChatLine> loaded);
  // Stable sort by time stamp, 0 counting as later than every other.
  void restore_line_order();
  // Appends to one private conversation; the 501st line, or bytes past
  // kMaxPrivateBytes, drop its oldest. Past kMaxPrivatePartners or
  // kMaxPrivateTotalBytes whole conversations go, the quietest first, with
  // their names and unread marks.
  void push_private(std::uint64_t partner, PrivateLine line);

  // -------------------------------------------------- own lines on their way
  // Holds a line the session is writing (Pending) or could not write
  // (Undelivered); gives it its id, which it returns. Past
  // kMaxOutgoingLines the oldest goes.
  std::uint64_t hold_outgoing(OutgoingLine line);
  // The server's echo of an own line: the oldest pending line of the same
  // kind, place and text is delivered and leaves the list; true when one did.
  // Undelivered lines are never matched: their session is gone, and an echo
  // in this one is of a line written again.
  bool confirm_outgoing(const OutgoingEcho& echo);
  // The session ended: every pending line becomes undelivered.
  void mark_outgoing_undelivered();
  // Takes an undelivered line out (to send it again, or to throw it away);
  // none when `id` is not an undelivered line (already taken, or pending).
  std::optional<OutgoingLine> take_undelivered(std::uint64_t id);

  // -------------------------------------------------- kept pictures
  // Stores a finished avatar (of any user) or emblem (refused, false, for a
  // channel or room not listed).
  // Past kMaxAvatarStoreBytes / kMaxEmblemStoreBytes the others go, never
  // drawn ones first (oldest stored first), then the ones drawn longest ago;
  // the new one always stays.
  bool store_avatar(std::uint64_t user, AvatarEntry entry);
  bool store_emblem(std::uint32_t channel, EmblemEntry entry);
  // For the drawer: a copy of the kept picture, marked as drawn now.
  DrawnPicture<AvatarEntry> draw_avatar(std::uint64_t user) const;
  DrawnPicture<EmblemEntry> draw_emblem(std::uint32_t channel) const;
  std::size_t avatar_bytes() const;
  std::size_t emblem_bytes() const;

  // -------------------------------------------------- methods
  ResolvedChannel resolve_channel() const;
  bool in_desired_channel() const;
  bool is_desired_channel(std::uint32_t id) const;
  bool rejoin_allowed(std::uint32_t id) const;
  bool set_desired_channel(std::uint32_t id, std::optional<std::string> password);
  std::string channel_gone(std::string_view name);
  std::uint8_t channel_theme(std::uint32_t id) const;
  void reset_after_disconnect();
  void drop_stale_view();
  void prune_orphans();
  // The channel-proxy switch: sets proxy_enabled when `id`, resolved, is the
  // proxy's channel; true when it was (the caller then moves the revision).
  bool set_open_channel_flag(std::uint32_t id, bool enabled);
  // chat_history and history_quota_bytes from the settings (no revision change).
  void copy_history_settings(const Settings& settings);
  StateSnapshot snapshot() const;

  // A room id -> its parent channel id; any other id unchanged.
  std::uint32_t resolve_room(std::uint32_t id) const;
  const messages::ChannelInfo* find_channel(std::uint32_t id) const;
  const messages::RoomInfo* find_room(std::uint32_t id) const;
  // The channel's name by id in channel_list, else in room_list.
  std::optional<std::string> channel_name(std::uint32_t id) const;

  std::uint64_t now_ms() const { return clock_(); }

  // +1 per change made through SharedState::change; the snapshot cache
  // rebuilds when it moves.
  std::uint64_t revision() const { return revision_; }

 private:
  friend class SharedState;
  // The id-then-name test shared by in_desired_channel and is_desired_channel.
  bool matches_desired(std::uint32_t resolved) const;
  // Drops one private conversation with its name and unread mark.
  void drop_private(std::uint64_t partner);
  // The tallies again from the conversations (after they were set from outside).
  void recount_private();

  // Bytes and last write of each private conversation, so the budgets need
  // no walk over every line.
  struct PrivateTally {
    std::size_t bytes = 0;
    std::uint64_t touched = 0;
  };
  std::unordered_map<std::uint64_t, PrivateTally> private_tally_;
  std::size_t private_bytes_ = 0;
  std::uint64_t private_touches_ = 0;

  // Pictures the budgets dropped, until a drawer has been told once.
  mutable std::unordered_set<std::uint64_t> avatars_dropped_;
  mutable std::unordered_set<std::uint32_t> emblems_dropped_;
  mutable std::uint64_t picture_clock_ = 0;  // stamps of PictureUse

  WallClock clock_;
  std::uint64_t revision_ = 0;
  std::uint64_t next_outgoing_id_ = 1;
};

}  // namespace state
