/*
 * Holds the rules by which State changes and bounds its chat lines, private conversations,
 * pictures, outgoing lines and desired channel. Growing lists are trimmed to count and byte
 * limits. Where a call may turn out to change nothing, a shared box is read first, because mutable
 * access copies a box that a snapshot holds. Room ids are turned into their parent channel before
 * channels are compared. reset_after_disconnect ends a session: it empties much of what the
 * session brought, but leaves the desired channel and the outgoing lines for the next one.
 */
#include "state/shared/state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "state/settings/settings.h"
#include "state/shared/state_texts.h"

namespace state {

std::uint64_t history_quota_bytes(float chat_history_gb) noexcept {
  // NaN would pass through both bounds, and converting it to an integer is undefined, so it leaves
  // first. A setting of 0.01 is raised to 0.05 and gives 50,000,000 bytes.
  if (std::isnan(chat_history_gb)) return 0;
  const float clamped = std::min(std::max(chat_history_gb, 0.05f), 50.0f);
  const double bytes = static_cast<double>(clamped) * 1'000'000'000.0;
  // 50 * 10^9 is far below 2^64; the guard keeps the conversion defined
  // should the bounds ever change.
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(bytes);
}

// Unpacks one theme code per byte, lowest byte first: 0x0201 gives the codes 1, 2, 0, 0, 0, 0. The
// top two bytes are ignored.
std::array<ThemeName, 6> theme_names(std::uint64_t codes) {
  std::array<ThemeName, 6> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(codes >> (8 * i));
    out[i] = {code, messages::channel_theme_label(code)};
  }
  return out;
}

State::State(WallClock clock) : clock_(clock ? std::move(clock) : WallClock(system_wall_ms)) {}
State::~State() = default;

// ------------------------------------------------------------------ lines

namespace {

std::uint64_t order_key(const ChatLinePtr& line) { return line->ts == 0 ? UINT64_MAX : line->ts; }

}  // namespace

std::size_t line_bytes(const ChatLine& line) noexcept {
  std::size_t n = line.nick.size() + line.body.size();
  if (line.file) n += line.file->name.size() + (line.file->thumb ? line.file->thumb->size() : 0);
  if (line.reply) n += line.reply->nick.size() + line.reply->snippet.size();
  return n;
}

std::size_t line_bytes(const PrivateLine& line) noexcept { return line.text.size(); }

namespace {

// How many of the newest lines fit both limits; at least one of a list that
// is not empty, so a line over the budget by itself is still shown.
std::size_t newest_within(const LineList& list) {
  std::size_t bytes = 0, n = 0;
  for (auto it = list.rbegin(); it != list.rend() && n < kMaxLines; ++it) {
    bytes += line_bytes(**it);
    // With a budget of 100 and sizes 40, 50, 30 from oldest to newest, 30 and 50 fit and 40 would
    // make 120, so n stays 2.
    if (bytes > kMaxLineBytes && n > 0) break;
    ++n;
  }
  return n;
}

}  // namespace

void trim_oldest_lines(LineList& list) {
  const std::size_t keep = newest_within(list);
  if (keep < list.size()) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
}

// Counts from the front, so the newest lines go; the first line stays even when it alone is over
// the budget.
void trim_newest_lines(LineList& list) {
  std::size_t bytes = 0, n = 0;
  for (const auto& l : list) {
    if (n == kMaxLines) break;
    bytes += line_bytes(*l);
    if (bytes > kMaxLineBytes && n > 0) break;
    ++n;
  }
  if (n < list.size()) list.resize(n);
}

void State::append_line(ChatLine line) {
  auto fresh_line = share_line(std::move(line));
  if (lines.holders() > 1) {
    // A snapshot holds the list: copy only the pointers that stay, instead of
    // copying all of them and then shifting the oldest out.
    const LineList& old = *lines;
    // The new line is counted first, which gives the same result as pushing and trimming: with a
    // limit of 3 lines and 5 old ones at most 2 are kept, and a new line over the byte budget
    // stands alone.
    const std::size_t own = line_bytes(*fresh_line);
    std::size_t keep = 0, bytes = own;
    for (auto it = old.rbegin(); it != old.rend() && keep + 1 < kMaxLines; ++it) {
      bytes += line_bytes(**it);
      if (bytes > kMaxLineBytes) break;
      ++keep;
    }
    LineList fresh;
    fresh.reserve(keep + 1);
    fresh.insert(fresh.end(), old.end() - static_cast<long>(keep), old.end());
    fresh.push_back(std::move(fresh_line));
    lines = SharedBox<LineList>(std::move(fresh));
    return;
  }
  LineList& list = lines_mut();
  list.push_back(std::move(fresh_line));
  trim_oldest_lines(list);
}

// Expects the older lines oldest first. The limits cut at the newest end: with room for 4 lines,
// three older and three current ones leave the three older and the first current one.
void State::merge_older_lines(std::vector<ChatLine> older) {
  LineList& list = lines_mut();
  LineList merged;
  merged.reserve(std::min(older.size() + list.size(), kMaxLines));
  for (auto& l : older) {
    if (merged.size() == kMaxLines) break;
    merged.push_back(share_line(std::move(l)));
  }
  for (const auto& l : list) {
    if (merged.size() == kMaxLines) break;
    merged.push_back(l);
  }
  trim_newest_lines(merged);
  list = std::move(merged);
  restore_line_order();
}

// Unlike merge_older_lines this cuts at the oldest end, so current lines win over loaded ones when
// not all fit, and the order is left as given.
void State::prepend_history(std::vector<ChatLine> loaded) {
  LineList& list = lines_mut();
  LineList merged;
  merged.reserve(loaded.size() + list.size());
  for (auto& l : loaded) merged.push_back(share_line(std::move(l)));
  merged.insert(merged.end(), list.begin(), list.end());
  trim_oldest_lines(merged);
  list = std::move(merged);
}

void State::restore_line_order() {
  const LineList& current = *lines;
  if (std::is_sorted(current.begin(), current.end(),
                     [](const ChatLinePtr& a, const ChatLinePtr& b) { return order_key(a) < order_key(b); }))
    return;  // nothing moves: keep a snapshot's box shared
  LineList& list = lines_mut();
  // Stable, so lines with equal timestamps keep their order among themselves. A timestamp of 0
  // sorts last: 5, 0, 3 becomes 3, 5, 0.
  std::stable_sort(list.begin(), list.end(),
                   [](const ChatLinePtr& a, const ChatLinePtr& b) { return order_key(a) < order_key(b); });
}

void State::recount_private() {
  private_tally_.clear();
  private_bytes_ = 0;
  for (const auto& [partner, box] : *private_chats) {
    std::size_t bytes = 0;
    for (const auto& l : *box) bytes += line_bytes(l);
    // The chats do not tell when they were last used, so each tally restarts at 0 and ranks among
    // the quietest until its next push.
    private_tally_[partner] = PrivateTally{bytes, 0};
    private_bytes_ += bytes;
  }
}

void State::drop_private(std::uint64_t partner) {
  if (auto t = private_tally_.find(partner); t != private_tally_.end()) {
    private_bytes_ -= std::min(private_bytes_, t->second.bytes);
    private_tally_.erase(t);
  }
  private_chats_mut().erase(partner);
  private_names.erase(partner);
  private_unread.erase(partner);
}

void State::push_private(std::uint64_t partner, PrivateLine line) {
  // Differing sizes show that the chats changed without the tally. This must come before the tally
  // reference is taken, because a recount clears that map.
  if (private_tally_.size() != private_chats->size()) recount_private();
  const std::size_t added = line_bytes(line);
  PrivateTally& tally = private_tally_[partner];
  tally.touched = ++private_touches_;
  // Copy on write works on two levels here, the map and then this partner's box, so the lines of
  // other conversations stay shared with a snapshot.
  PrivateLines& conversation = private_chats_mut()[partner].make_mut();
  conversation.push_back(std::move(line));
  tally.bytes += added;
  private_bytes_ += added;
  // This conversation's own limits: drop its oldest lines, never the new one.
  std::size_t drop = 0;
  // The lines to drop are counted on a copy of the byte count and erased in one go, so the rest
  // shifts once. With a limit of 3 lines and 4 short ones held, drop becomes 1.
  std::size_t bytes = tally.bytes;
  while (conversation.size() - drop > 1 &&
         (conversation.size() - drop > kMaxPrivateLines || bytes > kMaxPrivateBytes)) {
    bytes -= line_bytes(conversation[drop]);
    ++drop;
  }
  if (drop > 0) {
    conversation.erase(conversation.begin(), conversation.begin() + static_cast<long>(drop));
    private_bytes_ -= std::min(private_bytes_, tally.bytes - bytes);
    tally.bytes = bytes;
  }
  // Then the limits over all conversations: the quietest go first.
  while (private_tally_.size() > 1 &&
         (private_tally_.size() > kMaxPrivatePartners || private_bytes_ > kMaxPrivateTotalBytes)) {
    // The partner just written to and the open conversation are exempt; among the others the
    // lowest touch number goes. With partners touched at 4, 7 and 9, the last being the new
    // line's, 4 goes first and then 7.
    std::optional<std::uint64_t> quietest;
    std::uint64_t oldest = UINT64_MAX;
    for (const auto& [who, t] : private_tally_) {
      if (who == partner || (private_open && *private_open == who)) continue;
      if (t.touched < oldest) {
        oldest = t.touched;
        quietest = who;
      }
    }
    // Only exempt conversations are left, so they stay even when over the limits.
    if (!quietest) break;
    drop_private(*quietest);
  }
}

// ------------------------------------------------------------------ lookups

const messages::ChannelInfo* State::find_channel(std::uint32_t id) const {
  for (const auto& c : channel_list)
    if (c.id == id) return &c;
  return nullptr;
}

const messages::RoomInfo* State::find_room(std::uint32_t id) const {
  for (const auto& r : room_list)
    if (r.id == id) return &r;
  return nullptr;
}

// Channel ids and unknown ids come back unchanged: with room 12 under channel 3, both 12 and 3
// give 3.
std::uint32_t State::resolve_room(std::uint32_t id) const {
  const auto* room = find_room(id);
  return room ? room->parent : id;
}

std::optional<std::string> State::channel_name(std::uint32_t id) const {
  if (const auto* c = find_channel(id)) return c->name;
  if (const auto* r = find_room(id)) return r->name;
  return std::nullopt;
}

// ------------------------------------------------------------------ desired channel

ResolvedChannel State::resolve_channel() const {
  // The desired channel wins where the two differ: desired 7 and a current room of channel 3 give
  // 7. Without a desired one the current channel or its parent counts, and with neither the result
  // is not real.
  std::uint32_t id = 0;
  if (!desired) {
    if (!current_channel) return {false, 0};
    id = resolve_room(*current_channel);
  } else if (!current_channel) {
    id = desired->channel_id;
  } else {
    const std::uint32_t c = resolve_room(*current_channel);
    if (c != desired->channel_id) {
      id = desired->channel_id;
    } else {
      const auto* listed = find_channel(c);
      id = (listed && listed->name != desired->channel_name) ? desired->channel_id : c;
    }
  }
  // The first listed channel does not count as real; while the list is empty there is nothing to
  // compare with, so the id passes.
  const bool real = channel_list.empty() || id != channel_list.front().id;
  return {real, id};
}

// Callers check that desired is set before this reads it. Number and name must both fit, but a
// channel that is not listed is taken on its number alone.
bool State::matches_desired(std::uint32_t resolved) const {
  if (resolved != desired->channel_id) return false;
  const auto* listed = find_channel(resolved);
  return !listed || listed->name == desired->channel_name;
}

bool State::in_desired_channel() const {
  if (!desired) return true;
  if (!current_channel) return false;
  return matches_desired(resolve_room(*current_channel));
}

bool State::is_desired_channel(std::uint32_t id) const {
  if (!desired) return false;
  return matches_desired(resolve_room(id));
}

bool State::rejoin_allowed(std::uint32_t id) const {
  // channel_gone sets this flag and a successful set_desired_channel clears it, so the refusal can
  // outlast the notice, which blocks only until its end time.
  if (channel_is_gone) return false;
  if (notice && now_ms() < notice_until_ms) return false;
  if (!desired) return true;
  return is_desired_channel(id);
}

bool State::set_desired_channel(std::uint32_t id, std::optional<std::string> password) {
  const auto* room = find_room(id);
  const std::uint32_t channel_id = room ? room->parent : id;
  const auto* channel = find_channel(channel_id);
  if (!channel) return false;

  // Built on the side, because the password and room below may come from the old value.
  DesiredChannel next;
  next.channel_name = channel->name;
  next.channel_id = channel_id;

  // An empty password counts as none given; then the old one is reused if the channel name is the
  // same, even under a new id.
  if (password && !password->empty()) {
    next.password = std::move(password);
  } else if (desired && desired->channel_name == channel->name && desired->password) {
    next.password = desired->password;
  }

  if (room) {
    next.room_name = room->name;
    next.room = room->id;
  } else if (desired && desired->channel_id == channel_id && desired->room) {
    // A disconnect empties room_list, so choosing the channel before its rooms are listed again
    // keeps the earlier room; once some are listed, choosing the channel itself drops it.
    const bool channel_has_rooms = std::any_of(room_list.begin(), room_list.end(),
                                               [&](const messages::RoomInfo& r) { return r.parent == channel_id; });
    if (!channel_has_rooms) {
      next.room_name = desired->room_name;
      next.room = desired->room;
    }
  }

  desired = std::move(next);
  channel_is_gone = false;
  return true;
}

std::string State::channel_gone(std::string_view name) {
  // Made before desired is reset, as name is only a view and may point into it.
  std::string text = fmt::format(fmt::runtime(texts::kChannelGone), name);
  desired.reset();
  self_voice_active = false;
  channel_is_gone = true;
  notice = text;
  notice_until_ms = saturating_add(now_ms(), kNoticeMs);
  // The notice line goes in as it is: the list is trimmed by the next append.
  lines_mut().push_back(share_line(ChatLine::system_line(text)));
  return text;
}

std::uint8_t State::channel_theme(std::uint32_t id) const {
  auto it = channel_themes.find(resolve_room(id));
  return it == channel_themes.end() ? 0 : it->second;
}

// ------------------------------------------------------------------ session end

void State::drop_stale_view() {
  const ResolvedChannel resolved = resolve_channel();
  if (channel_proxy && !(resolved.real && resolved.id == channel_proxy->channel_id)) channel_proxy.reset();
  proxy_answered.reset();
  proxy_request.reset();
}

// Only the main chat lines are searched for the files, and downloads that are not done stay even
// when no line shows them.
void State::prune_orphans() {
  if (downloads.empty()) return;
  std::unordered_set<std::uint64_t> shown;
  for (const auto& line : *lines)
    if (line->file) shown.insert(line->file->file_id);
  std::erase_if(downloads, [&](const auto& entry) { return entry.second.done && !shown.contains(entry.first); });
}

// ---------------------------------------------------------------- kept pictures

namespace {

template <class Map>
std::size_t picture_bytes(const Map& map) {
  std::size_t total = 0;
  for (const auto& [key, e] : map) total += e.image.size();
  return total;
}

// Drops pictures other than `keep` until the map is within `budget`: the
// never drawn first (oldest stored first), then the drawn longest ago.
// The maps hold one entry per listed user or channel, so a walk per store
// costs little next to the picture it stores.
template <class Map, class Set>
void shed_pictures(Map& map, const typename Map::key_type& keep, std::size_t budget, Set& dropped) {
  // Summed once, then lowered with each victim. The kept picture is never chosen, so one that is
  // over the budget by itself stays alone.
  std::size_t total = picture_bytes(map);
  while (total > budget) {
    auto victim = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it->first == keep) continue;
      if (victim == map.end()) {
        victim = it;
        continue;
      }
      // Entries with stored 1 and drawn 0, stored 2 and drawn 5, stored 3 and drawn 0 go in the
      // order 1, 3, 2.
      const auto& a = it->second.use;
      const auto& b = victim->second.use;
      const bool a_first = (a.drawn == 0) != (b.drawn == 0) ? a.drawn == 0
                           : a.drawn == 0                   ? a.stored < b.stored
                                                            : a.drawn < b.drawn;
      if (a_first) victim = it;
    }
    if (victim == map.end()) return;  // only the new one is left
    total -= victim->second.image.size();
    dropped.insert(victim->first);
    map.erase(victim);
  }
}

template <class Map, class Set>
auto draw_picture(const Map& map, const typename Map::key_type& key, Set& dropped, std::uint64_t& clock) {
  // A hit stamps the entry as the latest drawn, so shed_pictures takes it last. A miss removes the
  // key from the dropped set, so the caller is told of a drop once and later misses look like
  // pictures never stored.
  DrawnPicture<typename Map::mapped_type> out;
  if (auto it = map.find(key); it != map.end()) {
    it->second.use.drawn = ++clock;
    out.entry = it->second;
  } else if (dropped.erase(key) != 0) {
    out.dropped = true;
  }
  return out;
}

}  // namespace

bool State::store_avatar(std::uint64_t user, AvatarEntry entry) {
  // Kept for any user, not only the channel's members: the chat's history,
  // the direct-message list and the roster show people who are not listed
  // here. The byte budget is what bounds the store.
  entry.use = PictureUse{++picture_clock_, 0};
  avatars_dropped_.erase(user);
  // A replaced picture starts again as never drawn, which would put it among the first to go, so
  // the next call names it as the one to keep.
  avatars.insert_or_assign(user, std::move(entry));
  shed_pictures(avatars, user, kMaxAvatarStoreBytes, avatars_dropped_);
  return true;
}

bool State::store_emblem(std::uint32_t channel, EmblemEntry entry) {
  // Emblems, unlike avatars, need a listed channel or room; otherwise nothing is stored.
  if (!find_channel(channel) && !find_room(channel)) return false;
  entry.use = PictureUse{++picture_clock_, 0};
  emblems_dropped_.erase(channel);
  channel_emblems.insert_or_assign(channel, std::move(entry));
  shed_pictures(channel_emblems, channel, kMaxEmblemStoreBytes, emblems_dropped_);
  return true;
}

DrawnPicture<AvatarEntry> State::draw_avatar(std::uint64_t user) const {
  return draw_picture(avatars, user, avatars_dropped_, picture_clock_);
}

DrawnPicture<EmblemEntry> State::draw_emblem(std::uint32_t channel) const {
  return draw_picture(channel_emblems, channel, emblems_dropped_, picture_clock_);
}

std::size_t State::avatar_bytes() const { return picture_bytes(avatars); }
std::size_t State::emblem_bytes() const { return picture_bytes(channel_emblems); }

std::uint64_t State::hold_outgoing(OutgoingLine line) {
  line.id = next_outgoing_id_++;
  auto& list = outgoing.make_mut();
  // Makes room for one more: with 100 held and a limit of 100 it drops 100 - 100 + 1 = 1, the
  // oldest, whether pending or not.
  if (list.size() >= kMaxOutgoingLines) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxOutgoingLines + 1));
  list.push_back(std::move(line));
  return list.back().id;
}

bool State::confirm_outgoing(const OutgoingEcho& echo) {
  using K = OutgoingLine::Kind;
  const auto matches = [&](const OutgoingLine& l) {
    if (l.delivery != OutgoingLine::Delivery::Pending || l.kind != echo.kind || l.body != echo.body) return false;
    switch (echo.kind) {
      case K::Channel: return l.channel_id == echo.channel_id;
      case K::Comment: return l.channel_id == echo.channel_id && l.msg_ts == echo.msg_ts;
      case K::Dm: return l.to == echo.to;
    }
    return false;
  };
  const auto& held = *outgoing;
  // The first match is the one held longest, so of two equal pending lines one echo confirms just
  // the earlier.
  auto it = std::find_if(held.begin(), held.end(), matches);
  if (it == held.end()) return false;
  // An index survives make_mut, which may put the list into a fresh copy that the iterator does
  // not belong to.
  const auto at = it - held.begin();
  auto& list = outgoing.make_mut();
  list.erase(list.begin() + at);
  return true;
}

void State::mark_outgoing_undelivered() {
  const auto& held = *outgoing;
  // Looked up first so that a box shared with a snapshot is not copied when nothing is pending.
  if (std::none_of(held.begin(), held.end(), [](const OutgoingLine& l) { return l.delivery == OutgoingLine::Delivery::Pending; })) return;
  for (auto& l : outgoing.make_mut()) l.delivery = OutgoingLine::Delivery::Undelivered;
}

// Hands the line over and removes it from the list; a line still pending is refused, and so is an
// unknown id.
std::optional<OutgoingLine> State::take_undelivered(std::uint64_t id) {
  const auto& held = *outgoing;
  auto it = std::find_if(held.begin(), held.end(),
                         [&](const OutgoingLine& l) { return l.id == id && l.delivery == OutgoingLine::Delivery::Undelivered; });
  if (it == held.end()) return std::nullopt;
  const auto at = it - held.begin();
  auto& list = outgoing.make_mut();
  OutgoingLine line = std::move(list[static_cast<std::size_t>(at)]);
  list.erase(list.begin() + at);
  return line;
}

void State::reset_after_disconnect() {
  // The lines the ended session wrote and the server never gave back are
  // kept, for the user to send again; nothing sends them by itself.
  mark_outgoing_undelivered();
  server_stalled = false;
  own_user.reset();
  session_id.reset();
  // desired stays set, so from here on resolve_channel answers with the desired channel alone.
  current_channel.reset();
  self_speaking = false;
  has_more_history = true;

  user_list.clear();
  voice_active_users.clear();
  lines_mut().clear();
  msg_meta_mut().clear();
  pinned.clear();
  polls_mut().clear();
  edited.clear();
  avatars.clear();
  avatars_dropped_.clear();
  private_chats_mut().clear();
  private_tally_.clear();
  // With both maps empty push_private sees no reason to recount, so a total left over here would
  // stay wrong.
  private_bytes_ = 0;
  private_names.clear();
  private_unread.clear();
  channel_roles.clear();
  warehouse_maps.clear();
  file_data.clear();
  channel_emblems.clear();
  emblems_dropped_.clear();
  typing.clear();
  channel_activity.clear();
  channel_themes.clear();
  room_list.clear();

  // New boxes: snapshots that hold the old maps keep them as they were.
  members = SharedBox<MemberMap>();
  roster_accounts = SharedBox<RosterMap>();

  comments.reset();
  channel_pin.reset();
  update = UpdateStatus::none();
  squad_vote.reset();
  squad_result.reset();
  account_email.reset();
  account_error.reset();
  profile_update.reset();
  site_login_offer.reset();

  // Marking comes before pruning, which spares downloads that are not done; as the lines are
  // already empty, every entry then goes.
  for (auto& [id, entry] : downloads) entry.done = true;  // the session that fed them is gone
  prune_orphans();

  // A time already set is kept, so repeated disconnects do not prolong how long the snapshot shows
  // the proxy.
  if (channel_proxy && !proxy_orphaned_ms) proxy_orphaned_ms = now_ms();
  proxy_answered.reset();
  proxy_request.reset();
}

bool State::set_open_channel_flag(std::uint32_t id, bool enabled) {
  // A room id works too, through its parent; without a proxy for that channel nothing changes.
  if (!channel_proxy || resolve_room(id) != channel_proxy->channel_id) return false;
  channel_proxy->proxy_enabled = enabled;
  return true;
}

void State::copy_history_settings(const Settings& settings) {
  chat_history = settings.chat_history;
  // The state:: prefix is needed, since the member of the same name hides the free function here.
  history_quota_bytes = state::history_quota_bytes(settings.chat_history_gb);
}

}  // namespace state
