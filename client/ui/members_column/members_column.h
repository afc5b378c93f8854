#pragma once
// The members column: who is present in the current channel (the user
// first), the channel's members who are not, the squad block with the own
// role bar above them and the invite footer below. Decide is pure; the draw
// clips both lists to what is visible and reports the commands, and a click
// on a member as the conversation to open (or the account-less notice),
// which App carries out in the direct messages' and the window's states.
// GUI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/members_column/members_column_state.h"
#include "ui/members_column/participant_menu.h"
#include "ui/pieces/member_row.h"
#include "ui/pieces/pickers.h"
#include "textures/textures.h"
#include "ui/squad/squad.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace art {
class ArtCache;
}

namespace ui {

inline constexpr float kMemberRowHeight = 50;
inline constexpr float kOfflineRowHeight = 28;
// Below this height (points) the members column is short: the invite
// footer drops its hint line (into the button's tooltip) for the roster.
inline constexpr float kRoomyColumnHeight = 500;
inline constexpr double kInviteCopiedSeconds = 2.0;
inline constexpr double kAccountlessNoticeSeconds = 25.0;

struct MembersColumnInputs {
  double now = 0;                  // GUI input time (s)
  std::uint64_t now_ms = 0;        // the injectable wall clock (Unix ms)
  std::set<std::uint64_t> local_mutes;  // copied from the voice settings once per frame
  std::map<std::uint64_t, float> user_gains;  // the same, the per-member gains (absent: 1.0)
  std::set<std::uint64_t> video_users;    // members whose received picture exists
  std::set<std::uint64_t> hidden_videos;  // members the video grid does not show
  std::string last_server;         // added to invite links
  std::map<std::string, std::string> passwords;  // saved channel passwords by channel name
  std::optional<double> invite_copied_at;  // UI memory "invite_copied_at"
  bool board_open = false;         // State::board_open, read under the lock
  theme::Colour accent = theme::Palette::TEXT;
  art::ArtCache* art = nullptr;  // the squad's drum and the rows' pictures
  // The members' profile pictures ready this frame; a row whose picture is
  // not ready shows the letter circle and asks for it in its intents.
  AvatarPictures avatars;
};

// The conversation a click on a member asks open: App opens it with
// ui::open_dm, which remembers the nickname and asks for the history.
struct DmOpenRequest {
  std::uint64_t account = 0;
  std::string nickname;
  friend bool operator==(const DmOpenRequest&, const DmOpenRequest&) = default;
};

// The window's one-line notice a click asks for, shown until `until` (GUI
// input time, seconds).
struct MemberNotice {
  std::string text;
  double until = 0;
  friend bool operator==(const MemberNotice&, const MemberNotice&) = default;
};

// What a click on a present member asks for (both empty: nothing, as on
// the own account).
struct MemberClick {
  std::optional<DmOpenRequest> open_dm;
  std::optional<MemberNotice> notice;
  friend bool operator==(const MemberClick&, const MemberClick&) = default;
};

struct MemberRowView {
  std::uint64_t user_id = 0;
  std::string nickname;
  std::string initial;     // the avatar circle's letter, "?" for an empty nickname
  theme::Colour circle = theme::Palette::HOVER;
  bool own = false;
  bool speaking = false;
  std::string hover;
  std::string label;       // "member#<user id>"
  MemberVoiceStateView state;  // the name with its marks, icons and pills
  bool has_avatar = false;     // the member has a profile picture, of this version
  std::uint32_t avatar_ver = 0;
  uictx::TextureHandle picture;  // shown instead of the letter circle
  bool picture_wanted = false;   // not ready: a drawn row asks for it
  MemberClick click;             // a left click, and the participant menu's "Написать ЛС"
  std::optional<ParticipantMenuView> menu;  // another member's right-click menu
};

struct OfflineRowView {
  std::uint64_t acc = 0;
  std::string nick;       // as listed (handed to open_dm)
  std::string name;       // shortened to 16 characters
  std::string initial;
  theme::Colour circle = theme::Palette::HOVER;
  std::string presence;   // "был(а) …" / "не в сети"
  std::string label;      // "offline#<index>"
};

struct InviteFooterView {
  bool enabled = false;   // the invite channel is listed
  bool copied = false;
  std::string text;       // "{}  Пригласить игроков" / "{}  Ссылка скопирована"
  std::string link;       // copied by a click
  std::string hint;       // "ПКМ по {} — меню"
};

struct MembersColumnView {
  std::string title;       // word form 7 of the theme
  std::string count_text;  // users glyph and the number present
  std::size_t online = 0;  // present rows in the list
  bool nobody_here = false;  // "пока никого — ты первый"
  // The present rows in display order (the own row first), decided for the
  // stretch of the list the draw showed last frame and a screen's worth on
  // either side: rows[k] is the list's row rows_first + k. A long list
  // costs the rows around its view, not all of them.
  std::size_t rows_first = 0;
  std::vector<MemberRowView> rows;
  // The offline section: its entries (indices into the resolved channel's
  // member list, kept in the state's cache), and the decided rows of the
  // same stretch around what was shown.
  std::shared_ptr<const std::vector<std::uint32_t>> offline;  // none: no current channel
  const std::vector<std::uint32_t>& offline_entries() const;
  OfflineCache offline_key;  // what `offline` was found for (no indices)
  bool offline_found = false;  // scanned this frame: the draw keeps it in the cache
  std::size_t offline_first = 0;
  std::vector<OfflineRowView> offline_rows;
  StatusMenuView status_menu;
  std::optional<net::NetCommand> roles_request;
  std::optional<std::uint32_t> roles_request_channel;
  SquadView squad;
  InviteFooterView footer;
  art::ArtCache* art = nullptr;
};

struct MembersColumnIntents {
  std::vector<net::NetCommand> commands;
  bool clear_auto_away = false;  // a status was picked in the status menu
  std::vector<SquadResultMove> squad_moves;  // the squad block's, for State
  std::optional<DmOpenRequest> open_dm;
  std::optional<MemberNotice> notice;
  // The pictures of drawn rows that were not ready, each once: App fetches
  // them (RequestAvatar for a version State does not hold).
  std::vector<AvatarWanted> wanted_avatars;
  // The participant menu's clicks beyond its commands and "Написать ЛС".
  ParticipantMenuIntents participant;
};

// What the column derives from the snapshot's whole lists, kept in
// MembersColumnState: the display order and the present names' hash under
// the snapshot's revision (0, a snapshot made by hand, makes them again on
// every pass), and the accounts of the online listed nicknames under the
// member lists' box. A pass then decides only the rows it shows.
struct MembersRowsMemo {
  std::uint64_t revision = 0;
  std::vector<std::size_t> order;  // member_display_order of the user list
  std::size_t present_hash = 0;    // the nicknames present in the current channel or room
  // The member lists the accounts below were read from, held so that their
  // box is not changed in place nor its place reused while it is kept.
  state::SharedBox<state::MemberMap> accounts_of;
  // Nickname -> the one account every online entry of it names; none: two
  // accounts share the nickname.
  std::unordered_map<std::string, std::optional<std::uint64_t>> nick_accounts;
  std::uint64_t builds = 0, account_builds = 0;  // how often each part was made (tests)
};
// The memo for `snapshot`, made again where what it was made of moved.
const MembersRowsMemo& members_rows_memo(std::shared_ptr<MembersRowsMemo>& memo, const state::StateSnapshot& snapshot);

// The indices of `users` in display order: the own entry first when the own
// id is known, the rest in snapshot order.
std::vector<std::size_t> member_display_order(const std::vector<messages::UserInfo>& users,
                                              const std::optional<std::uint64_t>& own_user);
// The entries of the current channel's list (a room uses its parent's) that
// are offline and whose nickname no one present in the channel or room has.
std::vector<std::uint32_t> offline_member_indices(const state::StateSnapshot& snapshot);
// The row of the user list's entry `index`, with its picture as ready in
// `in.avatars` and what a click on it asks for (at `in.now`).
MemberRowView decide_member_row(const state::StateSnapshot& snapshot, const MembersColumnInputs& in, std::size_t index);
std::vector<MemberRowView> decide_member_rows(const state::StateSnapshot& snapshot, const MembersColumnInputs& in);
OfflineRowView decide_offline_row(const messages::MemberInfo& member, std::size_t index, std::uint64_t now_ms);
InviteFooterView decide_invite_footer(const state::StateSnapshot& snapshot, const MembersColumnInputs& in);
MembersColumnView decide_members_column(const state::StateSnapshot& snapshot, const MembersColumnState& state,
                                        const MembersColumnInputs& in);

// The account behind a present member: the account map's entry; else an
// online listed member with that nickname, only when every such entry names
// the same account (nicknames are free text: two accounts under one name
// leave the member account-less).
std::optional<std::uint64_t> member_account(const state::StateSnapshot& snapshot, std::uint64_t user_id,
                                            std::string_view nickname);
// The same, with the listed nicknames looked up in `memo` (made for the
// snapshot's member lists) instead of walking the lists.
std::optional<std::uint64_t> member_account(const state::StateSnapshot& snapshot, const MembersRowsMemo& memo,
                                            std::uint64_t user_id, std::string_view nickname);
// What a click on a present member of the frame's snapshot asks for: the
// conversation with its account open (nothing for the own account);
// without an account the notice that direct messages need one, for 25 s
// from `now`.
MemberClick decide_member_click(const state::StateSnapshot& snapshot, std::uint64_t user_id, std::string_view nickname,
                                double now);
MemberClick decide_member_click(const state::StateSnapshot& snapshot, const MembersRowsMemo& memo, std::uint64_t user_id,
                                std::string_view nickname, double now);

// "{title} — {count}" with the dot and the rule, in `colour`.
void count_header(uictx::Context& ctx, std::string_view title, std::uint64_t count, theme::Colour colour);
// `compact`: without the hint line under the button (its tooltip says it).
void draw_invite_footer(uictx::Context& ctx, const InviteFooterView& view, bool compact = false);
// The participant menu's body for another member's row, its clicks into
// the column's intents (commands in order, "Написать ЛС" as the row's click).
void participant_context_menu(uictx::Context& ctx, const MemberRowView& row, MembersColumnIntents& out);
// A decided click into the column's intents.
void apply_member_click(const MemberClick& click, MembersColumnIntents& out);

// The column body, drawn inside the "users" side panel.
MembersColumnIntents draw_online_panel(uictx::Context& ctx, const MembersColumnView& view, MembersColumnState& state);

}  // namespace ui
