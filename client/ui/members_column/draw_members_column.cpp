// draw_online_panel: the column's header, roles request, squad block and
// both lists in one clipped scroll area, and the invite footer pinned to
// the bottom.

#include <algorithm>

#include "imgui.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/members_column/members_column.h"
#include "uictx/panel.h"
#include "uictx/queries.h"
#include "uictx/ui_memory.h"
#include "ui/common/numbers.h"

namespace ui {

namespace {
void text_at(float size, bool strong, theme::Colour c, const std::string& text) {
  ImFont* f = theme::font(size, strong);
  if (f) ImGui::PushFont(f);
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  if (f) ImGui::PopFont();
}

// The whole row is one target under the label; what is drawn over it keeps its own hover.
bool row_target(uictx::Context& ctx, const std::string& label, float height, ImVec2& min) {
  min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("row", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height));
  ImGui::SetItemAllowOverlap();
  uictx::register_item(ctx, label);
  return clicked;
}

void present_row(uictx::Context& ctx, const MembersColumnView& v, const MemberRowView& r,
                 MembersColumnIntents& out) {
  if (r.picture_wanted) want_avatar(out.wanted_avatars, AvatarWanted{r.user_id, r.avatar_ver});
  ImGui::PushID(r.label.c_str());
  ImVec2 min;
  const bool clicked = row_target(ctx, r.label, kMemberRowHeight, min);
  const bool hovered = ImGui::IsItemHovered();
  const float row_right = min.x + ImGui::GetItemRectSize().x;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("member_menu");
  if (hovered) ImGui::SetTooltip("%s", r.hover.c_str());
  ImGui::SetCursorScreenPos(ImVec2(min.x + 2, min.y));
  // The profile picture in the letter circle's place once it is loaded.
  const uictx::TextureHandle& picture = r.picture;
  theme::Response avatar;
  if (picture) {
    avatar.min = ImGui::GetCursorScreenPos();
    avatar.max = ImVec2(avatar.min.x + kMemberRowHeight, avatar.min.y + kMemberRowHeight);
    ImGui::GetWindowDrawList()->AddImageRounded(picture->imgui_id(), avatar.min, avatar.max, ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, kMemberRowHeight / 2);
    ImGui::Dummy(ImVec2(kMemberRowHeight, kMemberRowHeight));
    uictx::register_item(ctx, "avatar_picture:" + r.label);
  } else {
    avatar = theme::glyph_circle(ctx, kMemberRowHeight, r.circle, r.initial);
  }
  if (r.speaking) {
    theme::paint_speaking_glow(ctx, avatar.min, avatar.max, uictx::input_time(ctx));
    // The ring's outer edge (3.5 points round the avatar), for tests that
    // look for it on screen.
    uictx::register_rect(ctx, "speaking:" + r.label,
                         uictx::ItemRect{avatar.min.x - 5, avatar.min.y - 5, avatar.max.x + 5, avatar.max.y + 5});
  }
  // The name with its marks on the first line, the voice state and the
  // wave and role pills below it: a narrow column keeps the name readable.
  const float x = avatar.max.x + 6;
  ImGui::SetCursorScreenPos(ImVec2(x, min.y + 4));
  ImGui::BeginGroup();
  ImGui::PushID("badges");
  member_badges(ctx, r.state.badges, row_right);
  ImGui::PopID();
  ImGui::EndGroup();
  MemberVoiceStateView rest = r.state;
  rest.badges = MemberBadgesView{};
  ImGui::SetCursorScreenPos(ImVec2(x, min.y + kMemberRowHeight / 2 + 2));
  member_voice_state_text(ctx, rest, v.art);
  ImGui::SetCursorScreenPos(after);
  if (clicked && !r.own) apply_member_click(r.click, out);
  if (ImGui::BeginPopup("member_menu")) {
    if (r.own) {
      StatusMenuIntents s = status_menu(ctx, v.status_menu);
      if (s.command) out.commands.push_back(std::move(*s.command));
      if (s.clear_auto_away) out.clear_auto_away = true;
      if (s.command) ImGui::CloseCurrentPopup();
    } else {
      participant_context_menu(ctx, r, out);
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

void offline_row(uictx::Context& ctx, const OfflineRowView& r, MembersColumnIntents& out) {
  ImGui::PushID(r.label.c_str());
  ImVec2 min;
  const bool clicked = row_target(ctx, r.label, kOfflineRowHeight, min);
  const float right = min.x + ImGui::GetItemRectSize().x;
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Написать в ЛС (дойдёт офлайн)");
  }
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(min.x + 2, min.y));
  theme::glyph_circle(ctx, kOfflineRowHeight, r.circle, r.initial);
  ImGui::SameLine(0, 6);
  ImFont* f = theme::font(13);
  if (f) ImGui::PushFont(f);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, min.y + (kOfflineRowHeight - ImGui::GetTextLineHeight()) / 2));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", r.name.c_str());
  if (f) ImGui::PopFont();
  ImFont* small = theme::font(11);
  if (small) ImGui::PushFont(small);
  const float w = ImGui::CalcTextSize(r.presence.c_str()).x;
  ImGui::SetCursorScreenPos(ImVec2(right - w, min.y + (kOfflineRowHeight - ImGui::GetTextLineHeight()) / 2));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", r.presence.c_str());
  if (small) ImGui::PopFont();
  ImGui::SetCursorScreenPos(after);
  if (clicked) out.open_dm = DmOpenRequest{r.acc, r.nick};
  ImGui::PopID();
}

// A row the clipper shows that decide did not make (the list jumped far
// since the last frame): its place, and the next frame, decided around the
// new view, draws it.
void members_row_placeholder(uictx::Context& ctx, float height) {
  ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height));
  ctx.repaint().request_repaint(ctx.viewport());
}

// The rows of `rows` (row k is the list's first + k) that the clipper
// shows, each drawn by `draw` or held by a placeholder; what was shown goes
// into `shown` for the next frame's decide.
template <class Row, class Draw>
void members_clipped_rows(uictx::Context& ctx, std::size_t total, std::size_t first, const std::vector<Row>& rows,
                          float height, ShownRows& shown, Draw&& draw) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(total), height + spacing);
  std::size_t shown_first = total, shown_end = 0;
  while (clip.Step()) {
    const auto start = static_cast<std::size_t>(clip.DisplayStart), end = static_cast<std::size_t>(clip.DisplayEnd);
    if (start < end) {
      shown_first = std::min(shown_first, start);
      shown_end = std::max(shown_end, end);
    }
    for (std::size_t i = start; i < end; ++i) {
      if (i >= first && i - first < rows.size())
        draw(rows[i - first]);
      else
        members_row_placeholder(ctx, height);
    }
  }
  shown = shown_first < shown_end ? ShownRows{shown_first, shown_end - shown_first} : ShownRows{};
}
}  // namespace

void count_header(uictx::Context& ctx, std::string_view title, std::uint64_t count, theme::Colour colour) {
  theme::status_dot(ctx, colour);
  ImGui::SameLine();
  text_at(11, true, colour, std::string(title) + " — " + count_text(count));
  uictx::register_item(ctx, "count:" + std::string(title));
  ImGui::SameLine();
  group_heading_rule(ctx, colour);
  ImGui::Dummy(ImVec2(1, 2));
}

void draw_invite_footer(uictx::Context& ctx, const InviteFooterView& f, bool compact) {
  ImGui::Dummy(ImVec2(1, compact ? 1 : 6));
  if (f.copied) ctx.repaint().request_repaint_after(ctx.viewport(), 0.3);
  const theme::Colour fill = f.copied ? theme::Palette::ONLINE : theme::accent();
  ImGui::BeginDisabled(!f.enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::im4(theme::lighten(fill)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::im4(fill));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::PANEL));
  ImFont* font = theme::font(15, true);
  if (font) ImGui::PushFont(font);
  // In a narrow column the label drops its last words ("Пригласить")
  // rather than being cut off mid-word at the button's edge.
  const float room = ImGui::GetContentRegionAvail().x - 2 * ImGui::GetStyle().FramePadding.x;
  const std::string label = fit_label_words(f.text, room, [](std::string_view t) {
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
  });
  const bool clicked = ImGui::Button((label + "##invite").c_str(), ImVec2(ImGui::GetContentRegionAvail().x, compact ? 28 : 32));
  if (font) ImGui::PopFont();
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", compact ? ("Скопировать ссылку-приглашение в этот канал\n" + f.hint).c_str()
                                    : "Скопировать ссылку-приглашение в этот канал");
  uictx::register_item(ctx, "invite_copy");
  if (clicked && f.enabled) {
    ImGui::SetClipboardText(f.link.c_str());
    ctx.memory().set<double>("invite_copied_at", uictx::input_time(ctx));
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (compact) return;  // the hint is in the button's tooltip
  ImGui::Dummy(ImVec2(1, 2));
  text_at(11, false, theme::Palette::MUTED, f.hint);
  uictx::register_item(ctx, "invite_hint");
  ImGui::Dummy(ImVec2(1, 4));
}

MembersColumnIntents draw_online_panel(uictx::Context& ctx, const MembersColumnView& v, MembersColumnState& st) {
  MembersColumnIntents out;
  float footer = 0;
  // A short column gives the roster what the footer's hint line and gaps
  // took: the hint moves into the invite button's tooltip.
  const bool compact = ImGui::GetContentRegionAvail().y < kRoomyColumnHeight;
  {
    uictx::Panel bottom("invite_bottom", uictx::PanelSide::Bottom, uictx::PanelSizing::content_height(ctx.memory()));
    footer = bottom.extent().y;
    draw_invite_footer(ctx, v.footer, compact);
  }
  // Everything else fills the space above the footer.
  uictx::Panel body("members_body", uictx::PanelSide::Top,
                    std::max(0.0f, ImGui::GetContentRegionAvail().y - footer - ImGui::GetStyle().ItemSpacing.y));
  // Header row: the people title, the count at the right end of the same
  // line, the rule under both (the title's own text is its item).
  if (!compact) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
  {
    ImFont* strong = theme::font(13, true);
    if (strong) ImGui::PushFont(strong);
    ImGui::TextColored(theme::im4(theme::accent()), "%s", v.title.c_str());
    if (strong) ImGui::PopFont();
    uictx::register_item(ctx, "members_title");
    ImFont* f = theme::font(13);
    if (f) ImGui::PushFont(f);
    const float w = ImGui::CalcTextSize(v.count_text.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", v.count_text.c_str());
    if (f) ImGui::PopFont();
    uictx::register_item(ctx, "roster_count");
  }
  ImGui::Separator();
  // Checked against the state too: a view drawn twice asks once.
  if (v.roles_request && v.roles_request_channel && st.roles_requested != v.roles_request_channel) {
    st.roles_requested = *v.roles_request_channel;
    out.commands.push_back(*v.roles_request);
  }
  SquadIntents sq = draw_squad(ctx, v.squad, st.hold_active, v.art);
  for (auto& c : sq.commands) out.commands.push_back(std::move(c));
  out.squad_moves = std::move(sq.result_moves);
  if (!compact) ImGui::Dummy(ImVec2(1, 6));
  count_header(ctx, "ОНЛАЙН", v.online, theme::Palette::ONLINE);
  if (v.nobody_here) {
    // Italic, as a hint rather than a row.
    ImFont* italic = theme::italic_font(13);
    if (italic) ImGui::PushFont(italic);
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", "пока никого — ты первый");
    if (italic) ImGui::PopFont();
    uictx::register_item(ctx, "nobody_here");
  }
  if (v.offline_found) {
    st.offline_cache = v.offline_key;
    st.offline_cache.indices = v.offline;
  }
  // The roster scrolls on its own under the fixed rows above it; where the
  // column is too short to leave it two rows, the body scrolls as one
  // instead (never two scroll bars side by side).
  const bool own_scroll = ImGui::GetContentRegionAvail().y >= 2 * kMemberRowHeight;
  if (own_scroll) ImGui::BeginChild("roster_scroll", ImVec2(0, 0), false);
  members_clipped_rows(ctx, v.online, v.rows_first, v.rows, kMemberRowHeight, st.present_shown,
                       [&](const MemberRowView& r) { present_row(ctx, v, r, out); });
  if (!v.offline_entries().empty()) {
    ImGui::Dummy(ImVec2(1, 8));
    count_header(ctx, "НЕ В СЕТИ", v.offline_entries().size(), theme::Palette::MUTED);
    members_clipped_rows(ctx, v.offline_entries().size(), v.offline_first, v.offline_rows, kOfflineRowHeight, st.offline_shown,
                         [&](const OfflineRowView& r) { offline_row(ctx, r, out); });
  } else {
    st.offline_shown = {};
  }
  if (own_scroll) ImGui::EndChild();
  return out;
}

}  // namespace ui
