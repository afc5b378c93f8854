// The direct-message row body.

#include "ui/dm/dm_row.h"

#include "imgui.h"
#include "theme/theme.h"
#include "ui/common/helpers.h"
#include "uictx/internals.h"

namespace ui {

// Turns a conversation record into a list row in two steps. decide_dm_row works out the texts and
// colours from the record and the current time, and dm_row_body draws them without seeing the
// record. The name, unread pill and time share the first line and the preview takes the second.
// The partner's accent fills the pill and, while something is unread, also colours the time.
DmRowView decide_dm_row(const messages::DmPeer& p, std::int64_t now_ms) {
  DmRowView v;
  v.nick = p.nick;
  // The low three bits of the account pick the accent, so a partner keeps one colour: account 13
  // gives 13 & 7 = 5.
  v.partner = theme::accent_colour(static_cast<std::uint32_t>(p.acc & 7));
  if (p.unread > 0) v.unread_count = std::to_string(p.unread);
  v.time = short_time_text_at(static_cast<std::int64_t>(p.last_ts), now_ms);
  v.time_colour = p.unread > 0 ? v.partner : theme::Palette::MUTED;
  v.preview = p.last_body;
  return v;
}

void dm_row_body(uictx::Context& ctx, const DmRowView& v) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1));
  ImGui::BeginGroup();
  ImGui::PushFont(theme::font(13, true));
  ImGui::TextColored(theme::im4(theme::Palette::TEXT), "%s", v.nick.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "dm_nick");
  ImGui::PushID("dm_tail");
  if (v.unread_count) {
    ImGui::SameLine();
    ImGui::PushFont(theme::font(11, true));
    const ImVec2 ts = ImGui::CalcTextSize(v.unread_count->c_str());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // 10 wider and 2 taller than the number, which is then drawn at half of that, (5, 1), to sit
    // centred.
    const ImVec2 size(ts.x + 10, ts.y + 2);
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), theme::im(v.partner), 10);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 5, at.y + 1));
    ImGui::TextColored(theme::im4(theme::Palette::PANEL), "%s", v.unread_count->c_str());
    ImGui::PopFont();
    // Back to the pill's corner: the Dummy claims its full size, so the time after SameLine starts
    // past the pill's edge, not the number's.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(size);
    uictx::register_item(ctx, "dm_unread");
  }
  ImGui::SameLine();
  ImGui::PushFont(theme::font(11));
  ImGui::TextColored(theme::im4(v.time_colour), "%s", v.time.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "dm_time");
  ImGui::PopID();
  // The preview: one line, cut with an ellipsis; the whole text on hover.
  ImGui::PushFont(theme::font(11));
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  // Draw-list text takes no layout space, so this Dummy holds the line, even for an empty preview,
  // and is the item the hover test below asks about.
  ImGui::Dummy(ImVec2(avail > 0 ? avail : 1, h));
  // Measured while the size 11 font is still pushed; after PopFont the width would be another
  // font's.
  const bool cut = ImGui::CalcTextSize(v.preview.c_str()).x > avail;
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::MUTED));
  uictx::text_ellipsis(ImGui::GetWindowDrawList(), at, at.x + avail, at.y + h, v.preview);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.preview.c_str());
  uictx::register_item(ctx, "dm_preview");
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

}  // namespace ui
