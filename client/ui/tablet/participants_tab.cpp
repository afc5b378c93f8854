// The participants tab: one framed row per person in the channel.

#include "ui/tablet/participants_tab.h"

#include <algorithm>

#include "imgui.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/theme_words.h"
#include "ui/tablet/board_window.h"
#include "ui/tablet/row_frame.h"

namespace ui::tablet {

theme::Colour star_colour(theme::Colour a) {
  auto up = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::min<int>(c, 221) + 34); };
  return theme::Colour{up(a.r), up(a.g), up(a.b), a.a};
}

ParticipantsView decide_participants_tab(const std::vector<ParticipantEntry>& people, std::uint8_t theme_code,
                                         theme::Colour accent) {
  ParticipantsView v;
  for (std::size_t i = 0; i < people.size(); ++i) {
    const auto& p = people[i];
    ParticipantRowView r;
    r.item = "participant#" + std::to_string(i);
    r.initial = upper_initial(p.nickname);
    r.disc = p.is_commander ? accent : theme::Palette::RAISED;
    r.ink = p.is_commander ? theme::Palette::PANEL : theme::Palette::TEXT;
    r.speaking = p.speaking;
    r.nickname = p.nickname;
    if (p.is_commander) {
      r.star = star_colour(accent);
      r.star_tooltip = std::string(ThemeWords::of(theme_code).leader_title);
    }
    r.tags = decide_board_member_tags(p.freq, p.role, accent);
    v.rows.push_back(std::move(r));
  }
  return v;
}

namespace {

// One person: the disc (with the halo while speaking), the name, the
// commander's star, and at the right the wave and the role.
void participant_row(uictx::Context& ctx, const ParticipantRowView& r, double now) {
  ImGui::PushID(r.item.c_str());
  // The frame: margins 8 × 6, fill RGB(35,39,48), radius 10, full width.
  RowFrame frame(8, 6);
  const ImVec2 top = frame.top;
  const float width = frame.width;
  // The disc: the initial in dark text on the accent, in light text on
  // the dark fill, so it reads on both.
  const ImVec2 d0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(30, 30));
  struct { ImVec2 min, max; } disc{d0, ImVec2(d0.x + 30, d0.y + 30)};
  {
    ImDrawList* fg = ImGui::GetWindowDrawList();
    fg->AddCircleFilled(ImVec2(d0.x + 15, d0.y + 15), 15, theme::im(r.disc), 0);
    ImGui::PushFont(theme::font(14, true));
    const ImVec2 ts = ImGui::CalcTextSize(r.initial.c_str());
    fg->AddText(ImVec2(d0.x + 15 - ts.x / 2, d0.y + 15 - ts.y / 2), theme::im(r.ink), r.initial.c_str());
    ImGui::PopFont();
  }
  if (r.speaking) {
    theme::paint_speaking_glow(ctx, disc.min, disc.max, now);
  }
  ImGui::SameLine();
  ImGui::PushFont(theme::font(13, true));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (30 - ImGui::GetTextLineHeight()) / 2);
  ImGui::TextUnformatted(r.nickname.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, r.item);
  if (r.star) {
    ImGui::SameLine();
    ImGui::TextColored(theme::im4(*r.star), "%s", kStar);
    uictx::register_item(ctx, "participant_star#" + r.item.substr(r.item.find('#') + 1));
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(r.star_tooltip.c_str());
      uictx::register_item(ctx, "tooltip:" + r.star_tooltip);
      ImGui::EndTooltip();
    }
  }
  if (!r.tags.empty()) {
    // Right to left: the wave pill at the far right, the role before it.
    float w = 0;
    ImGui::PushFont(theme::font(11));
    for (const auto& t : r.tags) w += ImGui::CalcTextSize(t.text.c_str()).x + 14 + ImGui::GetStyle().ItemSpacing.x;
    ImGui::PopFont();
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, top.x + width - 8 - w), at.y));
    std::vector<BoardTag> left_to_right(r.tags.rbegin(), r.tags.rend());
    board_member_tags(ctx, left_to_right);
  }
  frame.close();
  ImGui::PopID();
}

}  // namespace

bool draw_participants_tab(uictx::Context& ctx, const ParticipantsView& v, double now) {
  if (v.rows.empty()) {
    ImGui::PushFont(theme::italic_font(13));
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kNobodyText);
    ImGui::PopFont();
    return false;
  }
  bool speaking = false;
  for (const auto& r : v.rows) {
    participant_row(ctx, r, now);
    speaking = speaking || r.speaking;
  }
  return speaking;
}

}  // namespace ui::tablet
