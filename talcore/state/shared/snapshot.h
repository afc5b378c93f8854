#pragma once
// StateSnapshot: the by-value view of State from which the user interface
// draws one frame, and SnapshotCache, the application object's holder that
// rebuilds it only when the state's revision has moved.
//
// A snapshot owns everything in it. Small values and the lists the UI only
// reads are copied; the large collections are shared boxes that stay
// unchanged while the snapshot holds them, whatever the core does meanwhile.
// Time-based fields are evaluated when the snapshot is built.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/shared/state.h"

namespace state {

class SharedState;

struct StateSnapshot {
  // The State's revision it was built at (0: built by hand, not from a
  // State): screens may keep what they derive from its lists under it.
  std::uint64_t revision = 0;
  // Copied values.
  std::optional<std::uint64_t> own_user;
  std::optional<std::uint32_t> current_channel;
  std::optional<std::uint32_t> rtt_ms;
  ConnStatus conn_status;
  std::optional<FailoverNotice> failover;
  UpdateStatus update;
  std::optional<SquadResult> squad_result;
  bool self_muted = false;
  bool self_deafened = false;
  bool self_voice_active = false;
  bool self_speaking = false;
  std::optional<std::string> mic_failure;  // State::mic_failure
  bool has_more_history = false;
  bool server_stalled = false;
  std::string session_server;
  std::vector<messages::ChannelInfo> channel_list;
  std::vector<messages::RoomInfo> room_list;
  std::vector<messages::UserInfo> user_list;
  std::vector<LanServer> lan_servers;
  std::vector<ListedServer> server_list;
  std::optional<std::string> server_list_error;
  std::vector<messages::DmPeer> dm_peers;
  std::vector<messages::PinnedMsg> pinned;
  std::optional<SquadVote> squad_vote;
  std::optional<std::string> account_email;
  std::optional<std::string> account_error;
  std::optional<SiteLoginOffer> site_login_offer;
  std::optional<ProfileUpdate> profile_update;  // the state keeps its own value
  std::optional<ChannelPinInfo> channel_pin;
  std::unordered_set<std::uint64_t> voice_active_users;
  std::unordered_map<std::uint64_t, std::string> private_names;
  std::unordered_set<std::uint64_t> private_unread;
  std::unordered_map<std::uint64_t, DownloadEntry> downloads;
  std::unordered_map<std::uint32_t, std::vector<messages::RoleDef>> channel_roles;
  std::unordered_map<std::uint32_t, std::uint64_t> channel_activity;
  std::unordered_map<std::uint64_t, std::string> voice_texts;
  std::unordered_map<std::uint32_t, std::uint8_t> channel_themes;

  // Shared collections.
  SharedBox<LineList> lines;
  SharedBox<PrivateChatMap> private_chats;
  SharedBox<MemberMap> members;
  SharedBox<RosterMap> roster_accounts;
  SharedBox<DmThreadMap> dm_threads;
  SharedBox<MsgMetaMap> msg_meta;
  SharedBox<PollMap> polls;
  SharedBox<OutgoingLines> outgoing;  // own lines pending or undelivered, every place
  std::uint64_t comments_for = 0;              // 0 when no thread is open
  std::optional<SharedBox<LineList>> comments;  // the open thread's box

  // Converted, filtered and computed values.
  std::optional<std::uint64_t> own_account;
  bool own_is_admin = false;
  std::uint8_t own_status = 0;
  std::vector<std::uint64_t> edited_list;
  std::vector<std::string> typing_nicks;
  std::optional<std::string> notice;
  std::optional<std::string> desired_label;
  std::optional<ChannelProxyState> channel_proxy;
  std::uint8_t current_theme = 0;

  // Out of line (snapshot.cpp): some fifty files make, move and drop
  // snapshots, and each compiled all of its members' operations itself.
  StateSnapshot();
  StateSnapshot(const StateSnapshot&);
  StateSnapshot(StateSnapshot&&) noexcept;
  StateSnapshot& operator=(const StateSnapshot&);
  StateSnapshot& operator=(StateSnapshot&&) noexcept;
  ~StateSnapshot();
};

// The per-frame holder (user-interface thread only). A frame:
//   StateSnapshot snap = cache.begin_frame(cell);   // steps 1-4
//   draw(snap);                                     // step 5, lock free
//   cache.end_frame(std::move(snap));               // step 6
class SnapshotCache {
 public:
  // Locks, rebuilds when no snapshot is held or the revision moved, unlocks,
  // and hands the snapshot out for the frame. A holder found empty after
  // that is an internal fault (std::logic_error "snapshot cache").
  StateSnapshot begin_frame(SharedState& cell);
  // Puts the frame's snapshot back, releasing any stored meanwhile.
  void end_frame(StateSnapshot snapshot);

  // How many times State::snapshot was called (tests, diagnostics).
  std::uint64_t builds() const { return builds_; }

 private:
  std::optional<StateSnapshot> held_;
  std::optional<std::uint64_t> seen_revision_;
  std::uint64_t builds_ = 0;
};

}  // namespace state
