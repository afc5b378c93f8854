// decide_members_column: the present rows in display order, the offline
// section's entries, the header, the footer, the roles request and the
// squad block, all from the frame's snapshot.

#include "ui/members_column/members_column.h"

#include <algorithm>
#include <unordered_set>

#include "deeplink/invite_link.h"
#include "theme/icons.h"
#include "ui/common/helpers.h"
#include "ui/common/theme_words.h"
#include "theme/glyph.h"
#include "ui/roles/roles.h"

namespace ui {

// Orders indices, not users, so user_list stays as it is. The own user comes first and the rest
// keep their order: ids 5, 9, 7 with 7 as the own one give 2, 0, 1. Without an own user the list
// order stands.
std::vector<std::size_t> member_display_order(const std::vector<messages::UserInfo>& users,
                                              const std::optional<std::uint64_t>& own_user) {
  std::vector<std::size_t> order(users.size());
  for (std::size_t i = 0; i < users.size(); ++i) order[i] = i;
  if (own_user)
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return users[i].user_id == *own_user; });
  return order;
}

// The result holds places in the member list of the channel roles_channel names, which can differ
// from current_channel. It is empty without a current channel or when that list is not there.
std::vector<std::uint32_t> offline_member_indices(const state::StateSnapshot& s) {
  std::vector<std::uint32_t> out;
  if (!s.current_channel) return out;
  const auto ch = roles_channel(s);
  const auto& members = *s.members;
  const auto it = members.find(*ch);
  if (it == members.end()) return out;
  // Present names are those of the channel or room itself, not its parent.
  std::unordered_set<std::string_view> present;
  // The set's views point into the snapshot's nicknames, which outlive it here.
  for (const auto& u : s.user_list)
    if (u.channel_id == *s.current_channel) present.insert(u.nickname);
  const auto& list = it->second;
  // A member marked offline is still left out when someone of that nickname is present, so nobody
  // shows in both sections.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!list[i].online && !present.count(list[i].nick)) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// Keeps two results with separate conditions: the order and the hash of present names follow the
// snapshot's revision, the table of nicknames to accounts follows the members box. The memo is
// made on first use, and the reference returned points into it.
const MembersRowsMemo& members_rows_memo(std::shared_ptr<MembersRowsMemo>& memo, const state::StateSnapshot& s) {
  if (!memo) memo = std::make_shared<MembersRowsMemo>();
  MembersRowsMemo& m = *memo;
  // Revision 0 is never taken as a match and rebuilds on each call; builds == 0 covers the first
  // call, whatever revision the memo starts with.
  if (s.revision == 0 || m.builds == 0 || m.revision != s.revision) {
    ++m.builds;
    m.revision = s.revision;
    m.order = member_display_order(s.user_list, s.own_user);
    // Starts from the size of the whole list, then mixes in each nickname of the current channel
    // in list order. A join, leave or rename there gives a new value, which makes
    // decide_members_column look for the offline entries again.
    std::size_t h = s.user_list.size();
    if (s.current_channel)
      for (const auto& u : s.user_list)
        if (u.channel_id == *s.current_channel) h = h * 1'000'003u ^ std::hash<std::string_view>{}(u.nickname);
    m.present_hash = h;
  }
  if (m.account_builds == 0 || !m.accounts_of.same_box(s.members)) {
    ++m.account_builds;
    m.accounts_of = s.members;
    m.nick_accounts.clear();
    for (const auto& [channel, list] : *s.members)
      for (const auto& e : list) {
        if (!e.online) continue;
        // The first account seen under a nickname is kept, and the same account met again in
        // another channel changes nothing. With accounts 7, 7, 9 the name holds 7 until 9 empties
        // it, and a later 7 does not bring it back.
        const auto [it, fresh] = m.nick_accounts.try_emplace(e.nick, e.acc);
        if (!fresh && it->second != e.acc) it->second.reset();  // one name, two accounts: nobody to write to
      }
  }
  return m;
}

namespace {
// Makes one row for user_list[i]. The memo may be null: then decide_member_click is called without
// it, and the rest of the row is made the same way.
MemberRowView decide_member_row_with(const state::StateSnapshot& s, const MembersColumnInputs& in, std::size_t i,
                                     const MembersRowsMemo* memo) {
  const theme::Colour accent = in.accent;
  const auto& roster = *s.roster_accounts;
  const messages::UserInfo& u = s.user_list[i];
  MemberRowView r;
  r.user_id = u.user_id;
  r.nickname = u.nickname;
  r.own = s.own_user && *s.own_user == u.user_id;
  r.speaking = u.speaking;
  r.initial = upper_initial(u.nickname);
  r.has_avatar = u.has_avatar;
  r.avatar_ver = u.avatar_ver;
  // The circle is the member's own colour, the same the chat gives them;
  // the name's colour still says who is the user and who speaks.
  std::optional<std::uint64_t> account;
  // An account of 0 counts as none, so the colour index then gets no account from here.
  if (const auto it = roster.find(u.user_id); it != roster.end() && it->second != 0) account = it->second;
  // For the own row the snapshot's own account takes precedence over the roster's.
  if (r.own && s.own_account) account = s.own_account;
  // The mask keeps the index within 0 to 7.
  r.circle = theme::accent_colour(member_colour_index(account, u.nickname) & 7);
  r.label = "member#" + std::to_string(u.user_id);
  // The own name is cut shorter because the suffix adds five characters: at most about 21 against
  // 20 for the others.
  const std::string name = r.own ? truncate_chars(u.nickname, 16) + " (ты)" : truncate_chars(u.nickname, 20);
  // Speaking wins over being the own user, so the own name also turns to the online colour while
  // speaking.
  const theme::Colour colour = u.speaking ? theme::Palette::ONLINE : r.own ? accent : theme::Palette::MUTED;
  MemberRowContext ctx{name, r.own, &s, &u, locally_muted(in.local_mutes, u.user_id), colour, accent};
  r.state = decide_member_voice_state(ctx);
  // The own row gets only a hint; its click and participant menu keep their defaults.
  if (r.own) {
    r.hover = "ПКМ — сменить статус";
  } else {
    bool unread = false;
    if (const auto acc = roster.find(u.user_id); acc != roster.end())
      for (const auto& p : s.dm_peers)
        if (p.acc == acc->second) {
          unread = p.unread != 0;
          break;
        }
    r.hover = unread ? "Новое личное сообщение — клик откроет переписку" : "Клик — личное сообщение, ПКМ — меню";
    r.click = memo ? decide_member_click(s, *memo, u.user_id, u.nickname, in.now)
                   : decide_member_click(s, u.user_id, u.nickname, in.now);
    ParticipantMenuInputs m;
    m.has_video = in.video_users.count(u.user_id) != 0;
    m.video_hidden = in.hidden_videos.count(u.user_id) != 0;
    m.locally_muted = locally_muted(in.local_mutes, u.user_id);
    if (auto g = in.user_gains.find(u.user_id); g != in.user_gains.end()) m.gain = g->second;
    r.menu = decide_participant_menu(s, u, m);
  }
  const auto picture = in.avatars.find(u.user_id, u.has_avatar, u.avatar_ver);
  r.picture = picture.texture;
  r.picture_wanted = picture.wanted;
  return r;
}
}  // namespace

// A single row without a memo, for callers that have none.
MemberRowView decide_member_row(const state::StateSnapshot& s, const MembersColumnInputs& in, std::size_t i) {
  return decide_member_row_with(s, in, i, nullptr);
}

// Decides every row, whereas decide_members_column decides only the stretch around those shown.
std::vector<MemberRowView> decide_member_rows(const state::StateSnapshot& s, const MembersColumnInputs& in) {
  std::vector<MemberRowView> rows;
  rows.reserve(s.user_list.size());
  for (std::size_t i : member_display_order(s.user_list, s.own_user)) rows.push_back(decide_member_row(s, in, i));
  return rows;
}

// `index` is the row's place among the offline entries, not in the member list; the label is built
// from it.
OfflineRowView decide_offline_row(const messages::MemberInfo& m, std::size_t index, std::uint64_t now_ms) {
  OfflineRowView r;
  r.acc = m.acc;
  r.nick = m.nick;
  r.name = truncate_chars(m.nick, 16);
  r.initial = upper_initial(m.nick);
  r.circle = theme::accent_colour(member_colour_index(m.acc, m.nick) & 7);
  r.presence = member_last_seen_text(m, static_cast<std::int64_t>(now_ms));
  r.label = "offline#" + std::to_string(index);
  return r;
}

namespace {
// At least this many rows of a list are decided, as many as a tall column
// shows; the same again on either side of what was shown.
constexpr std::size_t kMembersDecidedAtLeast = 24;

// The [first, end) of a list of `total` rows that decide makes.
std::pair<std::size_t, std::size_t> members_decided_stretch(const ShownRows& shown, std::size_t total) {
  // One shown count is added before the rows shown and one after. Rows 100 to 129 of 500 give [70,
  // 160); with nothing shown yet the minimum of 24 gives [0, 48). If the list has shrunk to 20
  // while the old position is 100, both ends are clamped to 20 and the stretch is empty.
  const std::size_t count = std::max(shown.count, kMembersDecidedAtLeast);
  const std::size_t first = std::min(total, shown.first > count ? shown.first - count : 0);
  const std::size_t end = std::min(total, shown.first + 2 * count);
  return {first, std::max(first, end)};
}

// The dative member noun of the footer's hint.
std::string_view member_dative(std::uint8_t theme) {
  switch (theme) {
    case 1: return "близкому";
    case 2: return "бойцу";
    case 3: return "коллеге";
    case 4: return "другу";
    default: return "участнику";
  }
}
}  // namespace

// The footer is enabled, and has a link, only when the channel from roles_channel is found in
// channel_list.
InviteFooterView decide_invite_footer(const state::StateSnapshot& s, const MembersColumnInputs& in) {
  InviteFooterView f;
  if (const auto ch = roles_channel(s))
    for (const auto& c : s.channel_list)
      if (c.id == *ch) {
        f.enabled = true;
        const auto pw = in.passwords.find(c.name);
        // The password known under the channel's name goes into the link; without one nullopt is
        // passed.
        f.link = deeplink::build_invite_link(in.last_server, c.name,
                                             pw == in.passwords.end() ? std::nullopt : std::optional<std::string>(pw->second));
        break;
      }
  // A copy time later than `now` does not count as copied.
  f.copied = in.invite_copied_at && in.now >= *in.invite_copied_at && in.now - *in.invite_copied_at < kInviteCopiedSeconds;
  f.text = f.copied ? glyph(theme::icon::CHECK.cp) + "  Ссылка скопирована" : glyph(theme::icon::USER_PLUS.cp) + "  Пригласить игроков";
  f.hint = "ПКМ по " + std::string(member_dative(s.current_theme)) + " — меню";
  return f;
}

// Returns a reference even while `offline` is null, so the empty list has to be static, not a
// temporary.
const std::vector<std::uint32_t>& MembersColumnView::offline_entries() const {
  static const std::vector<std::uint32_t> none;
  return offline ? *offline : none;
}

// Puts the whole column together from the snapshot. The rows and the offline key both read the
// memo, so it is brought up to date before either.
MembersColumnView decide_members_column(const state::StateSnapshot& s, const MembersColumnState& st,
                                        const MembersColumnInputs& in) {
  MembersColumnView v;
  v.title = std::string(ThemeWords::of(s.current_theme).people_title);
  v.count_text = roster_count_text(s);
  v.online = s.user_list.size();
  v.nobody_here = s.user_list.empty();
  const MembersRowsMemo& memo = members_rows_memo(st.rows_memo, s);
  {
    const std::vector<std::size_t>& order = memo.order;
    const auto [first, end] = members_decided_stretch(st.present_shown, order.size());
    v.rows_first = first;
    v.rows.reserve(end - first);
    // rows[0] stands for place rows_first in the order, not for the first member.
    for (std::size_t k = first; k < end; ++k) v.rows.push_back(decide_member_row_with(s, in, order[k], &memo));
  }
  // Stays 0 without a channel; it is used as a key only when there are offline entries, which
  // needs a channel.
  std::uint32_t members_channel = 0;
  if (const auto ch = roles_channel(s)) members_channel = *ch;
  // The offline entries: the cache's while the list box, the channel and the present names are the same.
  if (s.current_channel) {
    OfflineCache key;
    key.list = s.members;
    key.channel = members_channel;
    key.current = *s.current_channel;
    key.present_hash = memo.present_hash;
    const OfflineCache& c = st.offline_cache;
    // A null `indices` means nothing is cached yet. All four parts of the key have to agree, since
    // the entries are places in one particular list, filtered by the names present.
    if (c.indices && c.list.same_box(key.list) && c.channel == key.channel && c.current == key.current &&
        c.present_hash == key.present_hash) {
      v.offline = c.indices;  // shared, not copied
    } else {
      v.offline = std::make_shared<const std::vector<std::uint32_t>>(offline_member_indices(s));
      // Tells that the entries were made in this call; offline_key below is the key they belong
      // to.
      v.offline_found = true;
    }
    v.offline_key = key;
  }
  if (!v.offline_entries().empty()) {
    // at() finds the channel, because entries exist only if this same list was found when they
    // were made.
    const auto& list = s.members->at(members_channel);
    const auto& offline = *v.offline;
    const auto [first, end] = members_decided_stretch(st.offline_shown, offline.size());
    v.offline_first = first;
    v.offline_rows.reserve(end - first);
    // Two steps: k is the place among the offline entries, offline[k] the place in the member
    // list.
    for (std::size_t k = first; k < end; ++k) v.offline_rows.push_back(decide_offline_row(list[offline[k]], k, in.now_ms));
  }
  v.status_menu = decide_status_menu(s);
  v.roles_request_channel = decide_roles_request(s, st.roles_requested);
  // The command is filled only when there is a channel to ask about.
  if (v.roles_request_channel) v.roles_request = net::cmd::RequestChannelRoles{*v.roles_request_channel};
  SquadInputs sq;
  sq.now = in.now;
  sq.now_ms = in.now_ms;
  sq.board_open = in.board_open;
  sq.hold_active = st.hold_active;
  sq.accent = in.accent;
  v.squad = decide_squad(s, sq);
  v.footer = decide_invite_footer(s, in);
  v.art = in.art;
  return v;
}

}  // namespace ui
