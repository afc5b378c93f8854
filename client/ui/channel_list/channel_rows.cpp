// decide_channel_rows: each row's look and click outcomes from the
// snapshot, the scope's preferences and the list's own state.

#include "ui/channel_list/channel_rows.h"

#include <algorithm>
#include <unordered_map>

#include "theme/icons.h"
#include "ui/channel_list/channel_order.h"
#include "ui/common/helpers.h"
#include "ui/common/numbers.h"

namespace ui {

namespace ic = theme::icon;
using theme::Palette;

// Builds the list's rows as plain data: look, texts, colours and the outcome of a click on each
// part. decide_channel_rows walks the channels in the order given, adds the matching rooms under
// each expanded one, and puts the saved names after them all. Names are matched through a search
// index that can be kept between calls and is refreshed by snapshot revision and query. Row clicks
// only describe commands and state changes; nothing is sent from here. The room timer comes as a
// pair: one function makes the text, the other tells when that text or its colour will change.
bool ChannelPrefsView::is_subscribed(std::string_view name) const {
  return std::find(subscribed.begin(), subscribed.end(), name) != subscribed.end();
}

// An empty result means no password is stored: a locked channel's click then opens the prompt,
// while a saved row passes the empty value on in its join command.
std::optional<std::string> ChannelPrefsView::password(std::string_view name) const {
  auto it = passwords.find(std::string(name));
  if (it == passwords.end()) return std::nullopt;
  return it->second;
}

// A channel with an emblem waits for the emblem's own texture and shows the placeholder until
// then, even if the theme texture is ready. The badge is left off the placeholder because that
// glyph is already a lock for a channel with a password.
RowPicture decide_row_picture(bool has_emblem, bool emblem_texture, bool theme_texture, bool has_password) {
  RowPicture p;
  if (has_emblem ? emblem_texture : theme_texture) p.kind = has_emblem ? RowPictureKind::Emblem : RowPictureKind::ThemeIcon;
  p.lock_badge = p.kind != RowPictureKind::Placeholder && has_password;
  return p;
}

// With left 0 and right 200, x 180 is the star, x 176 is still the body, and x 10 is the caret
// only while the caret is active.
RowArea channel_row_area(float x, float left, float right, bool caret_active) {
  // The star is tested first, as activation does.
  if (x > right - 24) return RowArea::Star;
  if (caret_active && x < left + 16) return RowArea::Caret;
  return RowArea::Body;
}

// Minutes are rounded up past the current one, hours and days are rounded down: 125,000 ms left
// reads "3м", 7,200,000 ms reads "2ч". An expired room stays at "1м" since the remainder is held
// at zero. A temporary room with no end time shows the hourglass alone.
std::pair<std::string, theme::Colour> room_timer(const messages::RoomInfo& r, std::int64_t now_ms) {
  if (!r.temp) return {"", Palette::MUTED};
  const std::string glyph(ic::HOURGLASS.utf8);
  if (r.expires_at == 0) return {glyph, Palette::MUTED};
  // The end time is unsigned; capping it first keeps a huge value from turning negative in the
  // cast.
  const std::int64_t end = static_cast<std::int64_t>(std::min<std::uint64_t>(r.expires_at, INT64_MAX));
  const std::int64_t remaining = std::max<std::int64_t>(0, end - now_ms);
  const theme::Colour c = remaining < 600'000 ? Palette::DANGER : Palette::MUTED;
  if (remaining < 3'600'000) return {glyph + " " + std::to_string(remaining / 60'000 + 1) + "м", c};
  if (remaining < 86'400'000) return {glyph + " " + std::to_string(remaining / 3'600'000) + "ч", c};
  return {glyph + " " + std::to_string(remaining / 86'400'000) + "д", c};
}

// Must use the same units and limits as room_timer, or a memo of the rows would keep a stale text.
// No value means that the passing of time will not change the text again.
std::optional<std::int64_t> room_timer_change_in(const messages::RoomInfo& r, std::int64_t now_ms) {
  if (!r.temp || r.expires_at == 0) return std::nullopt;
  const std::int64_t end = static_cast<std::int64_t>(std::min<std::uint64_t>(r.expires_at, INT64_MAX));
  if (end <= now_ms) return std::nullopt;
  const std::int64_t remaining = end - now_ms;
  if (remaining < 60'000) return std::nullopt;  // "1м" in red until the end and after it
  // The text counts whole units of the remaining time: it changes when the
  // remaining time drops below the current multiple of its unit. The red
  // below ten minutes and each switch of unit lie on such an edge too.
  const std::int64_t unit = remaining < 3'600'000 ? 60'000 : remaining < 86'400'000 ? 3'600'000 : 86'400'000;
  // The extra millisecond steps past the edge: with 125,000 ms left the result is 5,001, which
  // leaves 119,999 and turns "3м" into "2м". At exactly 600,000 ms it is 1, the moment the text
  // turns red.
  return remaining % unit + 1;
}

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Positions in the name vectors match those in the snapshot's lists, and rooms_of holds room_list
// positions in list order. Everything is cleared first because the same index object is refilled
// for later snapshots.
void index_names(ChannelSearchIndex& x, const state::StateSnapshot& s) {
  x.channel_names.clear();
  x.room_names.clear();
  x.rooms_of.clear();
  x.channel_names.reserve(s.channel_list.size());
  for (const auto& c : s.channel_list) x.channel_names.push_back(lower_text(c.name));
  x.room_names.reserve(s.room_list.size());
  for (std::size_t i = 0; i < s.room_list.size(); ++i) {
    x.room_names.push_back(lower_text(s.room_list[i].name));
    x.rooms_of[s.room_list[i].parent].push_back(i);
  }
}

// Needs index_names to have run for the same snapshot, since the hit vectors take their sizes from
// the names. The names are lower-cased, so the query must be too.
void index_query(ChannelSearchIndex& x, const state::StateSnapshot& s, const std::string& query) {
  x.query = query;
  x.channel_hit.assign(x.channel_names.size(), 0);
  x.room_hit.assign(x.room_names.size(), 0);
  x.parents_hit.clear();
  // An empty query leaves all hits at 0, so readers must test for it themselves rather than take 0
  // as a mismatch.
  if (query.empty()) return;
  for (std::size_t i = 0; i < x.channel_names.size(); ++i) x.channel_hit[i] = contains(x.channel_names[i], query);
  // The assignment inside the condition is intended: it records the room's hit and, on a match,
  // marks the parent channel as having a matching room.
  for (std::size_t i = 0; i < x.room_names.size(); ++i)
    if ((x.room_hit[i] = contains(x.room_names[i], query))) x.parents_hit.insert(s.room_list[i].parent);
}

// Without recorded activity nothing is unread. A missing read mark counts as 0, so activity above
// 0 is unread, while activity equal to the mark is read.
bool unread_of(const state::StateSnapshot& s, const ChannelRowsInputs& in, std::uint32_t id) {
  auto it = s.channel_activity.find(id);
  if (it == s.channel_activity.end()) return false;
  std::uint64_t seen = 0;
  if (in.seen_marks)
    if (auto m = in.seen_marks->find(id); m != in.seen_marks->end()) seen = m->second;
  return it->second > seen;
}

// Three degrees of being current are kept apart: current also covers sitting in one of the
// channel's rooms, highlighted drops out while a desired label is set, and exact further requires
// being in the channel itself. expanded is an output that tells the caller whether to list the
// rooms.
ChannelRowView channel_row(const state::StateSnapshot& s, const messages::ChannelInfo& c, const ChannelRowsInputs& in,
                           std::optional<std::uint32_t> resolved, bool has_rooms, bool& expanded) {
  const ChannelPrefsView& prefs = *in.prefs;
  const bool returning = s.desired_label.has_value();
  const bool current = resolved == c.id;
  const bool highlighted = current && !returning;
  const bool in_itself = s.current_channel == c.id;
  const bool exact = in_itself && !returning;
  const bool mine = channel_is_own(s, c);
  const bool stored = in.expanded && in.expanded->contains(c.id);
  expanded = current || stored || !in.query.empty();
  const bool caret_open = highlighted || stored || !in.query.empty();
  const theme::Colour acc = theme::accent();

  ChannelRowView r;
  r.kind = RowKind::Channel;
  r.id = c.id;
  r.label = "channel#" + std::to_string(c.id);
  r.height = kChannelRowHeight;
  r.name = c.name;
  r.name_strong = true;
  r.in_channel = in_itself;
  r.highlighted_current = highlighted;
  if (exact) {
    r.fill = theme::mix(Palette::BG, acc, 0.2f);
    r.outline = theme::fade(acc, 0.5f);
  } else if (highlighted) {
    r.fill = Palette::HOVER;
  }
  if (has_rooms) r.caret_glyph = std::string(caret_open ? ic::CARET_DOWN.utf8 : ic::CARET_RIGHT.utf8);
  r.caret_active = has_rooms && !highlighted;
  r.placeholder_glyph = std::string(c.has_password ? ic::LOCK.utf8 : ic::CHAT_CIRCLE.utf8);
  r.lock_badge = c.has_password;
  if (auto t = s.channel_themes.find(c.id); t != s.channel_themes.end()) r.theme_code = t->second;
  r.has_emblem = c.has_emblem;
  if (c.has_emblem) {
    r.emblem_ver = c.emblem_ver;
    // A request counts only for the version it was made for, so a changed emblem_ver leads to a
    // new request.
    bool asked = false;
    if (in.emblem_requested)
      if (auto it = in.emblem_requested->find(c.id); it != in.emblem_requested->end()) asked = it->second == c.emblem_ver;
    if (!asked) r.emblem_request = net::cmd::RequestChannelEmblem{c.id};
  }
  const bool fav = prefs.is_favorite(c.name);
  r.star_colour = fav ? theme::lighten(acc) : theme::fade(Palette::MUTED, 0.6f);
  r.star_tooltip = fav ? "Убрать из избранного" : "В избранное — канал встанет сразу под текущим";
  std::string prefix = mine ? std::string(ic::CROWN_SIMPLE.utf8) + " " : std::string();
  // With no users the count disappears, but an own channel keeps its crown.
  r.count_text = c.user_count != 0 ? prefix + count_text(c.user_count) : prefix;
  r.count_colour = highlighted ? acc : Palette::MUTED;
  if (highlighted) {
    r.name_colour = theme::lighten(acc);
  } else {
    r.name_colour = Palette::TEXT;
    r.unread = unread_of(s, in, c.id);
  }

  r.on_star.toggle_favorite = c.name;
  // The highlighted channel's caret is inactive and gets no outcome, in step with
  // channel_row_area, which then treats that strip as the body.
  if (r.caret_active) r.on_caret.toggle_expanded = c.id;
  // This tests the channel itself, so from one of its rooms a click on the channel row still joins
  // the channel.
  if (in_itself) {
    // Already there: nothing.
  } else if (c.has_password) {
    if (auto pw = prefs.password(c.name)) {
      // The password is recorded beside the command so that the list's state can remember which
      // channel it was sent for.
      r.on_click.join_password = std::make_pair(c.id, *pw);
      r.on_click.command = net::cmd::JoinChannel{*pw, c.id};
    } else {
      r.on_click.open_password_prompt = c.id;
    }
  } else {
    r.on_click.command = net::cmd::JoinChannel{std::nullopt, c.id};
  }
  return r;
}

ChannelRowView room_row(const state::StateSnapshot& s, const messages::RoomInfo& room, const ChannelRowsInputs& in,
                        bool manage_channel) {
  const bool exact = s.current_channel == room.id && !s.desired_label;
  const theme::Colour acc = theme::accent();
  ChannelRowView r;
  r.kind = RowKind::Room;
  r.id = room.id;
  r.label = "room#" + std::to_string(room.id);
  r.height = kRoomRowHeight;
  r.name = room.name;
  auto [timer, timer_colour] = room_timer(room, in.now_ms);
  r.timer_text = std::move(timer);
  r.timer_colour = timer_colour;
  if (exact) r.fill = theme::mix(Palette::BG, acc, 0.2f);
  r.line_colour = exact ? acc : theme::fade(Palette::MUTED, 0.3f);
  r.line_width = exact ? 2 : 1;
  r.type_glyph = room.voice ? std::string(ic::SPEAKER_HIGH.utf8) : std::string("#");
  r.type_colour = exact ? theme::lighten(acc) : Palette::MUTED;
  if (room.user_count != 0) r.count_text = count_text(room.user_count);
  r.count_colour = exact ? acc : Palette::MUTED;
  // The room the user is in is not marked unread, whatever its activity.
  r.unread = !exact && unread_of(s, in, room.id);
  r.name_colour = exact ? theme::lighten(acc) : Palette::MUTED;
  r.name_strong = exact;
  // An owner_acc of 0 means the room has no owner, so it must not be compared with the own
  // account.
  r.menu = manage_channel || s.own_is_admin || (room.owner_acc != 0 && s.own_account == room.owner_acc);
  if (!exact) r.on_click.command = net::cmd::JoinChannel{std::nullopt, room.id};
  return r;
}

}  // namespace

// The returned reference points into memo and holds only while that object lives and is not
// refreshed. Revision 0 cannot identify a snapshot, so it forces a rebuild. When just the query
// changed, the lower-cased names are kept and only the hits are made again.
const ChannelSearchIndex& channel_search_index(std::shared_ptr<ChannelSearchIndex>& memo, const state::StateSnapshot& s,
                                               const std::string& query) {
  const bool fresh = !memo || s.revision == 0 || memo->revision != s.revision;
  if (fresh) {
    if (!memo) memo = std::make_shared<ChannelSearchIndex>();
    memo->revision = s.revision;
    index_names(*memo, s);
    index_query(*memo, s, query);
  } else if (memo->query != query) {
    index_query(*memo, s, query);
  }
  return *memo;
}

std::vector<ChannelRowView> decide_channel_rows(const state::StateSnapshot& s, const std::vector<std::size_t>& order,
                                                const std::vector<std::string>& absent_saved,
                                                const ChannelRowsInputs& in) {
  std::vector<ChannelRowView> rows;
  rows.reserve(order.size());
  // The rooms of each channel in list order and the lower-cased names, from
  // the index (built here when none came), and the current id resolved, once.
  std::shared_ptr<ChannelSearchIndex> own;
  // A supplied index is used only if it was made for this query; the revision is not compared, so
  // the caller must pass one made from this snapshot. Otherwise own keeps the local index alive
  // until the rows are done.
  const ChannelSearchIndex& x = in.index && in.index->query == in.query ? *in.index : channel_search_index(own, s, in.query);
  const std::optional<std::uint32_t> resolved =
      s.current_channel ? std::optional<std::uint32_t>(resolve_current(s, *s.current_channel)) : std::nullopt;
  for (std::size_t idx : order) {
    const auto& c = s.channel_list[idx];
    auto it = x.rooms_of.find(c.id);
    const bool has_rooms = it != x.rooms_of.end();
    bool expanded = false;
    rows.push_back(channel_row(s, c, in, resolved, has_rooms, expanded));
    if (!expanded || !has_rooms) continue;
    // When the channel's own name matches, its rooms are all listed; otherwise only the matching
    // ones are. For the query "chess", a channel "Chess club" shows each of its rooms, while
    // "Games" shows just a room such as "chess talk".
    const bool channel_matches = in.query.empty() || x.channel_hit[idx];
    std::vector<const messages::RoomInfo*> rooms;
    for (std::size_t r : it->second)
      if (channel_matches || x.room_hit[r]) rooms.push_back(&s.room_list[r]);
    // Voice rooms come first, and the stable sort keeps the list's order within both groups.
    std::stable_sort(rooms.begin(), rooms.end(),
                     [](const messages::RoomInfo* a, const messages::RoomInfo* b) { return a->voice && !b->voice; });
    // Ownership of the channel gives the menu on each of its rooms, so it is worked out once here.
    const bool mine = channel_is_own(s, c);
    for (const auto* room : rooms) rows.push_back(room_row(s, *room, in, mine));
  }
  for (const auto& name : absent_saved) {
    ChannelRowView r;
    r.kind = RowKind::Saved;
    r.label = "saved#" + name;
    r.height = kSavedRowHeight;
    r.name = name;
    r.placeholder_glyph = std::string(ic::LOCK.utf8);
    r.menu = true;
    // A saved name has no channel id in the snapshot, so the join goes by name and the row's label
    // is built from the name too.
    r.on_click.command = net::cmd::JoinChannelByName{name, in.prefs->password(name)};
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace ui
