// The direct-message centre: decide the name, presence and list rows, draw
// the conversation or the list, keep State's open account, and the photo.

#include "ui/dm/dm_areas.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/theme_words.h"

namespace ui {

namespace {
// An empty name counts as blank too.
bool dm_blank_nickname(std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The pointer leads into the snapshot's own list, so it holds only as long as the snapshot does;
// null when the account has no peer entry.
const messages::DmPeer* find_peer(const state::StateSnapshot& s, std::uint64_t acc) {
  for (const auto& p : s.dm_peers)
    if (p.acc == acc) return &p;
  return nullptr;
}
// Members are listed by user id but conversations go by account, so each member is translated
// through the roster. A member with no roster entry is passed over.
const messages::UserInfo* find_member(const state::StateSnapshot& s, std::uint64_t acc) {
  const auto& roster = *s.roster_accounts;
  for (const auto& u : s.user_list)
    if (const auto it = roster.find(u.user_id); it != roster.end() && it->second == acc) return &u;
  return nullptr;
}
}  // namespace

// An empty name at one source falls through to the next. The remembered name carries its account,
// so the name of a partner opened earlier is not shown for another one.
std::optional<std::string> dm_known_name(const state::StateSnapshot& s, const DmState& st, std::uint64_t acc) {
  if (const auto* p = find_peer(s, acc); p && !p->nick.empty()) return p->nick;
  if (const auto* m = find_member(s, acc); m && !m->nickname.empty()) return m->nickname;
  if (const auto& r = st.dm_peer_name; r && r->first == acc && !r->second.empty()) return r->second;
  return std::nullopt;
}

std::string dm_display_name(const state::StateSnapshot& s, const DmState& st, std::uint64_t acc) {
  if (auto known = dm_known_name(s, st, acc)) return std::move(*known);
  return std::string(ThemeWords::of(s.current_theme).member);
}

bool dm_online(const state::StateSnapshot& s, std::uint64_t acc) {
  // A member present in the channel is connected now, whatever the peer
  // entry says: an entry made by one's own first message starts offline.
  if (find_member(s, acc) != nullptr) return true;
  if (const auto* p = find_peer(s, acc)) return p->online;
  return false;
}

// An open conversation wins over the list: with both set in the state, only the conversation is
// filled in. The state is const here, so closing the photo is only decided; draw_conversation
// carries it out.
DmCentreView decide_dm_centre(const state::StateSnapshot& s, const DmState& st, bool escape_pressed,
                              bool confirm_pending, std::uint64_t now_ms) {
  DmCentreView v;
  if (st.open_dm) {
    v.conversation = true;
    v.account = *st.open_dm;
    v.name = dm_display_name(s, st, v.account);
    v.online = dm_online(s, v.account);
    // A partner known only as a member, or only by the remembered name, has no peer entry; the
    // presence text then gets 0 as the last-seen time.
    if (const auto* p = find_peer(s, v.account)) v.peer = *p;
    v.presence = presence_text_at(v.online, v.peer ? static_cast<std::int64_t>(v.peer->last_seen) : 0,
                                  static_cast<std::int64_t>(now_ms));
    v.threads = s.dm_threads;
    if (const auto* m = find_member(s, v.account)) v.member = *m;
    v.data = ChatFacts(s);
    if (st.dm_photo) {
      // Escape closes the photo unless a confirmation is waiting, in which case the photo stays
      // up. The two flags are never true together.
      v.photo_close = escape_pressed && !confirm_pending;
      v.photo_shown = !v.photo_close;
    }
  } else if (st.dm_list_open) {
    v.list = true;
    if (s.dm_peers.empty()) {
      v.empty_text = "Переписок пока нет. Нажми на " + std::string(ThemeWords::of(s.current_theme).member_acc) +
                     " в составе канала — и напиши: сообщение дойдёт, даже если он офлайн.";
    }
    for (const auto& p : s.dm_peers) {
      DmListRowView r;
      r.acc = p.acc;
      // The entry's own nick is empty after one's own first message: the
      // name and presence come from the same lookup as the conversation's.
      r.nick = dm_display_name(s, st, p.acc);
      // Stays empty when only the theme's word could be shown, so that a click does not make
      // open_dm remember that word as the partner's name.
      r.open_nick = dm_known_name(s, st, p.acc).value_or(std::string());
      r.initial = upper_initial(r.nick);
      r.circle = theme::accent_colour(member_colour_index(p.acc, r.nick) & 7);
      r.online = dm_online(s, p.acc);
      // The row body is decided from a copy that carries the shown name, since the peer's own nick
      // may be empty and the snapshot must not change.
      messages::DmPeer named = p;
      named.nick = r.nick;
      r.body = decide_dm_row(named, static_cast<std::int64_t>(now_ms));
      r.label = "dm_peer#" + std::to_string(p.acc);
      v.rows.push_back(std::move(r));
    }
  }
  return v;
}

namespace {
// Draws the conversation from top to bottom, gathers what its pieces ask for into one DmIntents
// and passes that on, then handles leaving and the photo. State changes made here show in the view
// from the next decide.
void draw_conversation(uictx::Context& ctx, const DmCentreView& v, DmState& st, DmCentreIntents& out) {
  const std::uint64_t acc = v.account;
  // The core reads which conversation is in view; told on a change only.
  if (st.dm_open_mark != acc) {
    st.dm_open_mark = acc;
    out.viewed = DmViewedMark{acc};
  }
  bool keep_open = true;
  draw_dm_view(ctx, keep_open, v, out.wanted_avatars);
  ImGui::Separator();
  // The messages are laid out before the composer, so the composer's height has to be known in
  // advance. With no stored height, one frame row plus 8 stands in for it.
  DmIntents dm;
  // The composer's panel at the bottom: its height is what it took last frame.
  const float composer = ctx.memory().get<float>("dm_input_panel_h").value_or(ImGui::GetFrameHeightWithSpacing() + 8);
  ImGui::BeginChild("dm_messages", ImVec2(0, -composer), false);
  draw_dm_messages(ctx, v, st, dm);
  ImGui::EndChild();
  ImGui::Separator();
  const float before = ImGui::GetCursorPosY();
  ImGui::BeginGroup();
  ImGui::PushID("dm_input_panel");
  draw_dm_composer(ctx, v, st, dm);
  ImGui::PopID();
  ImGui::EndGroup();
  const float used = ImGui::GetCursorPosY() - before + ImGui::GetStyle().ItemSpacing.y + 2;
  // A new height, as when the emoji panel opens, is stored and used by the repaint asked for here.
  // The half-pixel tolerance keeps rounding from causing a repaint every frame.
  if (std::abs(used - composer) > 0.5f) {
    ctx.memory().set<float>("dm_input_panel_h", used);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  for (auto& c : dm.commands) out.commands.push_back(std::move(c));
  if (dm.invite) out.invite = std::move(dm.invite);
  for (auto& l : dm.open_links) out.open_links.push_back(std::move(l));
  for (auto& e : dm.used_emoji) out.used_emoji.push_back(std::move(e));
  for (auto& p : dm.photo_stores) out.photo_stores.push_back(std::move(p));
  // draw_dm_view may already have asked for the same picture in out, so these go through
  // want_avatar instead of being appended.
  for (const auto& a : dm.wanted_avatars) want_avatar(out.wanted_avatars, a);
  out.outgoing.insert(out.outgoing.end(), dm.outgoing.begin(), dm.outgoing.end());
  if (dm.pick_photo) out.pick_photo = dm.pick_photo;
  // The view was decided before this click, so with no photo open until now the lightbox first
  // appears in the next frame.
  if (dm.photo_full) st.dm_photo = std::move(dm.photo_full);
  // The empty mark replaces one set earlier in this frame. Clearing dm_open_mark as well means
  // leave_dm_view has nothing left to report afterwards.
  if (!keep_open) {
    st.open_dm.reset();
    st.dm_open_mark.reset();
    out.viewed = DmViewedMark{};
  }
  if (v.photo_close) {
    st.dm_photo.reset();
  } else if (v.photo_shown && st.dm_photo) {
    bool open = true;
    draw_lightbox_small(ctx, *st.dm_photo, open);
    if (!open) st.dm_photo.reset();
  }
}

// The back arrow clears dm_list_open through the reference, yet the rows are still drawn in this
// frame because they come from the view.
void draw_list(uictx::Context& ctx, const DmCentreView& v, DmState& st, DmCentreIntents& out) {
  draw_dm_header(ctx, st.dm_list_open);
  ImGui::Separator();
  if (v.empty_text) {
    ImGui::Dummy(ImVec2(1, 12));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", v.empty_text->c_str());
    ImGui::PopTextWrapPos();
    uictx::register_item(ctx, "dm_empty");
    return;
  }
  ImGui::BeginChild("dm_list", ImVec2(0, 0), false);
  for (const auto& r : v.rows) {
    // Every row's button is called "row"; the label with the account keeps their ImGui ids apart.
    ImGui::PushID(r.label.c_str());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float h = kDmAvatarSize + 10;
    // The button spans the row and takes its clicks. ImGui does not accept a zero-sized one, hence
    // the minimum width of 1.
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), h));
    ImGui::SetItemAllowOverlap();
    uictx::register_item(ctx, r.label);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The avatar and text are drawn over the button by moving the cursor back, and the saved
    // position then starts the next row below it. The row is 34 + 10 = 44 high, so an offset of 5
    // centres the avatar.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 6, min.y + 5));
    theme::glyph_circle(ctx, kDmAvatarSize, r.circle, r.initial);
    ImGui::SameLine(0, 2);
    ImGui::BeginGroup();
    dm_row_body(ctx, r.body);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(after);
    if (clicked) open_dm(st, r.acc, r.open_nick, out.commands);
    ImGui::PopID();
  }
  ImGui::EndChild();
}
}  // namespace

// Without a conversation the viewed mark is withdrawn first, which also covers open_dm being reset
// elsewhere than in the back-button branch.
DmCentreIntents draw_dm_centre(uictx::Context& ctx, const DmCentreView& v, DmState& st) {
  DmCentreIntents out;
  if (v.conversation)
    draw_conversation(ctx, v, st, out);
  else {
    if (auto mark = leave_dm_view(st)) out.viewed = mark;
    if (v.list) draw_list(ctx, v, st, out);
  }
  return out;
}

void open_dm(DmState& st, std::uint64_t account, std::string_view nickname, std::vector<net::NetCommand>& out) {
  if (st.open_dm == account && !st.dm_list_open) return;
  st.open_dm = account;
  // With a blank nickname the old pair stays, and dm_known_name ignores it unless it belongs to
  // this account. dm_open_mark is left alone: draw_conversation sees that it differs and reports
  // the change.
  if (!dm_blank_nickname(nickname)) st.dm_peer_name = std::pair{account, std::string(nickname)};
  st.dm_list_open = false;
  st.dm_draft.clear();
  out.push_back(net::cmd::RequestDmHistory{account});
  out.push_back(net::cmd::MarkDmRead{account});
}

std::optional<DmViewedMark> leave_dm_view(DmState& st) {
  if (!st.dm_open_mark) return std::nullopt;
  st.dm_open_mark.reset();
  return DmViewedMark{};
}

}  // namespace ui
