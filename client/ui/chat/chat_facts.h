#pragma once
// ChatFacts: what the chat column's and the direct messages' draws read of
// the frame, decided once by their decide from the snapshot: the few own
// values, the small lists, the large collections as the snapshot's shared
// boxes (the same boxes, no copy of what they hold), and the member,
// channel and room lists and the file cards' maps as views of the
// snapshot's own: a large server's thousand members were copied on every
// pass. A view carries these, never the snapshot itself, and lives within
// the frame whose snapshot it was decided from. GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/shared/snapshot.h"

namespace ui {

inline const std::unordered_map<std::uint64_t, state::DownloadEntry> kNoDownloads{};
inline const std::unordered_map<std::uint64_t, std::string> kNoVoiceTexts{};

struct ChatFacts {
  std::optional<std::uint64_t> own_user;
  std::optional<std::uint64_t> own_account;
  bool own_is_admin = false;  // what the message menus and cards decide from (own, moderator)
  std::optional<std::uint32_t> current_channel;
  bool has_more_history = false;
  std::uint8_t current_theme = 0;
  std::span<const messages::UserInfo> user_list;
  std::span<const messages::ChannelInfo> channel_list;
  std::span<const messages::RoomInfo> room_list;
  std::vector<messages::PinnedMsg> pinned;
  std::vector<std::uint64_t> edited_list;
  // The file cards: download states and voice transcripts.
  const std::unordered_map<std::uint64_t, state::DownloadEntry>* downloads = &kNoDownloads;
  const std::unordered_map<std::uint64_t, std::string>* voice_texts = &kNoVoiceTexts;
  state::SharedBox<state::LineList> lines;
  state::SharedBox<state::MsgMetaMap> msg_meta;
  state::SharedBox<state::RosterMap> roster_accounts;
  state::SharedBox<state::PollMap> polls;
  state::SharedBox<state::DmThreadMap> dm_threads;
  // The own lines on their way (every place) and the session's server they
  // are matched against, for the cards under a conversation.
  state::SharedBox<state::OutgoingLines> outgoing;
  std::string session_server;

  ChatFacts() = default;
  // Views of a snapshot that is gone would dangle: a temporary is refused.
  explicit ChatFacts(state::StateSnapshot&&) = delete;
  explicit ChatFacts(const state::StateSnapshot& s)
      : own_user(s.own_user),
        own_account(s.own_account),
        own_is_admin(s.own_is_admin),
        current_channel(s.current_channel),
        has_more_history(s.has_more_history),
        current_theme(s.current_theme),
        user_list(s.user_list),
        channel_list(s.channel_list),
        room_list(s.room_list),
        pinned(s.pinned),
        edited_list(s.edited_list),
        downloads(&s.downloads),
        voice_texts(&s.voice_texts),
        lines(s.lines),
        msg_meta(s.msg_meta),
        roster_accounts(s.roster_accounts),
        polls(s.polls),
        dm_threads(s.dm_threads),
        outgoing(s.outgoing),
        session_server(s.session_server) {}
};

}  // namespace ui
