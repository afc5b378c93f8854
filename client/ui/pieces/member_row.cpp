// Row pieces of the members column: decided from the snapshot and the
// caller's row context, drawn as labels, pills and hover texts.

#include "ui/pieces/member_row.h"

#include <algorithm>
#include <cfloat>

#include "art/art.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/theme_words.h"
#include "ui/pieces/pinned_update.h"

namespace ui {

namespace {
namespace ic = theme::icon;
// Builds the parts of a member's row in two stages: decide functions read the snapshot and row
// context into views of glyphs, texts and colours, and draw functions render those views. The
// voice state view contains the badges view, so drawing it ends with the crown, name and message
// mark. Separate helpers cover the roster count, the heading rule, the last-seen line and the drum
// picture.
std::string s(std::string_view v) { return std::string(v); }

// A size of 0 keeps the current font. The hover test follows the text at once because ImGui
// answers it for the last item drawn.
void icon_label(uictx::Context& ctx, const RowIcon& i, const std::string& label, float size = 0) {
  if (size > 0) ImGui::PushFont(theme::font(size));
  ImGui::TextColored(theme::im4(i.colour), "%s", i.glyph.c_str());
  if (size > 0) ImGui::PopFont();
  if (ImGui::IsItemHovered() && !i.hover.empty()) ImGui::SetTooltip("%s", i.hover.c_str());
  uictx::register_item(ctx, label);
}
}  // namespace

bool locally_muted(const std::set<std::uint64_t>& muted_users, std::uint64_t user_id) {
  return muted_users.count(user_id) != 0;
}

std::optional<std::string> wave_tag(std::uint8_t freq) {
  if (freq < 1 || freq > 10) return std::nullopt;
  return "F" + std::to_string(freq);
}

// The crown and name are set before the early returns, so they show even when no message mark
// applies. The mark needs two lookups: user id to account in the roster, then account to a peer in
// `dm_peers`. If either fails, or the row is the user's own, there is no mark. The user, snapshot
// and roster pointers are read unchecked and must be set.
MemberBadgesView decide_member_badges(const MemberRowContext& r) {
  MemberBadgesView v;
  const theme::Colour hover = theme::lighten(r.accent);
  if (r.user->is_admin) v.crown = RowIcon{s(ic::CROWN.utf8), hover, "Администратор"};
  v.name = std::string(r.name);
  v.name_colour = r.name_colour;
  if (r.own_row) return v;
  const auto& roster = *r.snapshot->roster_accounts;
  const auto acc = roster.find(r.user->user_id);
  if (acc == roster.end()) return v;
  const auto& peers = r.snapshot->dm_peers;
  const auto peer = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.acc == acc->second; });
  if (peer == peers.end()) return v;
  // Unread messages add a dot after the envelope and use the lightened accent; a conversation
  // without them gets a muted envelope.
  if (peer->unread > 0)
    v.dm = RowIcon{s(ic::ENVELOPE.utf8) + "\u200a\u25cf", hover, "Новое личное сообщение"};
  else
    v.dm = RowIcon{s(ic::ENVELOPE.utf8), theme::Palette::MUTED, "Есть переписка"};
  return v;
}

MemberVoiceStateView decide_member_voice_state(const MemberRowContext& r) {
  MemberVoiceStateView v;
  const auto& u = *r.user;
  // The user's own state comes from its own flag in the snapshot; everyone else is looked up in
  // the set of active voice users.
  const bool on_air = r.own_row ? r.snapshot->self_voice_active : r.snapshot->voice_active_users.count(u.user_id) != 0;
  if (on_air)
    v.icons.push_back({s(ic::BROADCAST.utf8), theme::Palette::ONLINE, "В эфире — слышит и говорит"});
  else
    v.icons.push_back({s(ic::CHAT_CIRCLE.utf8), theme::Palette::MUTED, "Только чат — эфир выключен, голосом не слышит"});
  if (u.server_muted) v.icons.push_back({s(ic::SPEAKER_SIMPLE_SLASH.utf8), theme::Palette::DANGER, "Заглушён админом"});
  if (u.muted) v.icons.push_back({s(ic::MICROPHONE_SLASH.utf8), theme::Palette::DANGER, "Микрофон выключен — сам себя заглушил"});
  if (r.locally_muted) v.icons.push_back({s(ic::SPEAKER_SIMPLE_X.utf8), theme::Palette::DANGER, "Заглушён локально"});
  if (auto t = wave_tag(u.freq)) v.wave = RowPill{*t, r.accent, {}};
  // Being commander wins over a role: a commander who also has one shows only the theme's leader
  // title, without an icon.
  if (u.is_commander) {
    v.role = RowPill{s(ThemeWords::of(r.snapshot->current_theme).leader_title), theme::lighten(r.accent), {}};
  } else if (u.role) {
    // Only the shown text is cut to 12 characters; the icon is looked up by the full role name.
    v.role = RowPill{truncate_chars(*u.role, 12), theme::Palette::WARN, s(art::role_icon_name(*u.role))};
  }
  v.badges = decide_member_badges(r);
  return v;
}

std::string roster_count_text(const state::StateSnapshot& snapshot) {
  return s(theme::icon::USERS.utf8) + " " + std::to_string(snapshot.user_list.size());
}

std::string member_last_seen_text(const messages::MemberInfo& m, std::int64_t now_ms) {
  return presence_text_at(false, static_cast<std::int64_t>(m.last_seen), now_ms);
}

// Frames past 15 stay on the last cell, so 20 gives the same picture as 15.
art::UvRect commander_drum_cell(std::uint32_t frame) { return art::sheet_frame_uv(std::min<std::uint32_t>(frame, 15)); }

std::string my_role_combo_text(const std::optional<std::string>& own_role) { return own_role ? *own_role : "\u2014"; }

// `right` is a screen x coordinate, the limit that the name and message mark must fit within.
void member_badges(uictx::Context& ctx, const MemberBadgesView& v, float right) {
  if (v.crown) {
    icon_label(ctx, *v.crown, "member_crown");
    ImGui::SameLine();
  }
  ImGui::PushFont(theme::font(15));
  // The dm mark keeps its place at the name's end; the name gives way.
  float dm_w = 0;
  if (v.dm) {
    // The mark is measured in size 13, the size it is drawn with below; the two must change
    // together or the reserved space will be wrong.
    ImFont* small = theme::font(13);
    const float fs = small ? small->FontSize : ImGui::GetFontSize();
    dm_w = ImGui::GetStyle().ItemSpacing.x +
           (small ? small->CalcTextSizeA(fs, FLT_MAX, 0, v.dm->glyph.c_str()).x : ImGui::CalcTextSize(v.dm->glyph.c_str()).x);
  }
  // With `right` at 300, the cursor at 120 and 24 reserved for the mark, the name gets 156. The
  // floor of 0 covers a cursor already past the limit.
  const float limit = std::max(0.0f, right - ImGui::GetCursorScreenPos().x - dm_w);
  // The measuring callback uses the current font, so this must run while the name's size 15 is
  // still pushed.
  const std::string name =
      fit_one_line(v.name, limit, [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
  ImGui::TextColored(theme::im4(v.name_colour), "%s", name.c_str());
  ImGui::PopFont();
  // The row under it is the hovered item: the cut name shows whole over it.
  if (name != v.name && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped))
    ImGui::SetTooltip("%s", v.name.c_str());
  uictx::register_item(ctx, "member_name");
  if (v.dm) {
    ImGui::SameLine();
    icon_label(ctx, *v.dm, "member_dm", 13);
  }
}

void member_voice_state_text(uictx::Context& ctx, const MemberVoiceStateView& v, art::ArtCache* art) {
  int n = 0;
  for (const auto& i : v.icons) {
    // Numbers follow the drawing order, so an icon's item name depends on which icons come before
    // it.
    icon_label(ctx, i, "member_icon#" + std::to_string(n++));
    ImGui::SameLine();
  }
  if (v.wave) {
    theme::tag_pill(ctx, v.wave->text, v.wave->colour);
    ImGui::SameLine();
  }
  if (v.role) {
    uictx::TextureHandle tex;
    // Without an icon name, an art cache or a texture, the handle stays empty and the role falls
    // back to a plain text pill.
    if (!v.role->icon_name.empty() && art) tex = art->texture(ctx, v.role->icon_name);
    if (tex)
      theme::icon_pill(ctx, tex->imgui_id(), v.role->text, v.role->colour);
    else
      theme::tag_pill(ctx, v.role->text, v.role->colour);
    uictx::register_item(ctx, "member_role");
    ImGui::SameLine();
  }
  // The group makes the crown, name and mark one item to ImGui, so a caller's item queries after
  // this function cover them together.
  ImGui::BeginGroup();
  ImGui::PushID("badges");
  member_badges(ctx, v.badges);
  ImGui::PopID();
  ImGui::EndGroup();
}

void roster_count_label(uictx::Context& ctx, const state::StateSnapshot& snapshot) {
  ImGui::PushFont(theme::font(13));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", roster_count_text(snapshot).c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "roster_count");
}

// Draws a faint line through the middle of one text line, from the cursor to the right edge of the
// available space. The Dummy then takes up that line's height, since draw list calls do not move
// the cursor.
void group_heading_rule(uictx::Context&, theme::Colour heading) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float h = ImGui::GetTextLineHeight();
  const float y = at.y + h / 2;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + avail.x, y), theme::im(theme::fade(heading, 0.28f)), 1);
  ImGui::Dummy(ImVec2(avail.x, h));
}

void member_last_seen_line(uictx::Context& ctx, const messages::MemberInfo& m) {
  ImGui::PushFont(theme::font(11));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s",
                     presence_text(false, static_cast<std::int64_t>(m.last_seen)).c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "member_last_seen");
}

void commander_drum_frame(uictx::Context& ctx, ImTextureID drum, std::uint32_t frame) {
  const art::UvRect uv = commander_drum_cell(frame);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The space is taken even when there is no texture, so the layout stays the same with or without
  // the picture.
  ImGui::Dummy(ImVec2(84, 84));
  if (drum) ImGui::GetWindowDrawList()->AddImage(drum, at, ImVec2(at.x + 84, at.y + 84), uv.min, uv.max);
  uictx::register_item(ctx, "commander_drum");
}

}  // namespace ui
