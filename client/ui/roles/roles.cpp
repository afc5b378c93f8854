// The roles request, the own role and wave bar, and the roles editor body.

#include "ui/roles/roles.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "theme/glyph.h"
#include "ui/pieces/role_row.h"

namespace ui {

std::optional<std::uint32_t> roles_channel(const state::StateSnapshot& s) {
  if (!s.current_channel) return std::nullopt;
  for (const auto& r : s.room_list)
    if (r.id == *s.current_channel) return r.parent;
  return *s.current_channel;
}

std::optional<std::uint32_t> decide_roles_request(const state::StateSnapshot& s,
                                                  const std::optional<std::uint32_t>& requested) {
  const auto ch = roles_channel(s);
  if (!ch || s.channel_roles.count(*ch) || requested == ch) return std::nullopt;
  return ch;
}

std::optional<net::NetCommand> roles_request(const state::StateSnapshot& s, std::optional<std::uint32_t>& requested) {
  const auto ch = decide_roles_request(s, requested);
  if (!ch) return std::nullopt;
  requested = *ch;
  return net::NetCommand{net::cmd::RequestChannelRoles{*ch}};
}

RoleBarView decide_my_role_bar(const state::StateSnapshot& s, theme::Colour accent) {
  RoleBarView v;
  const auto ch = roles_channel(s);
  if (!ch) return v;
  const auto it = s.channel_roles.find(*ch);
  if (it == s.channel_roles.end() || it->second.empty()) return v;
  v.shown = true;
  std::uint8_t wave = 0;
  if (s.own_user)
    for (const auto& u : s.user_list)
      if (u.user_id == *s.own_user) {
        v.own_role = u.role;
        wave = u.freq;
        break;
      }
  v.roles = decide_pick_role_list(it->second, v.own_role);
  v.waves = decide_pick_role_item(wave, v.own_role);
  if (wave >= 1 && wave <= 10) {
    v.wave_text = "F" + std::to_string(wave);
    v.wave_colour = accent;
  } else {
    v.wave_text = "эфир";
    v.wave_colour = theme::Palette::MUTED;
  }
  return v;
}

namespace {
void small_strong(const std::string& text, theme::Colour c) {
  ImFont* f = theme::font(11, true);
  if (f) ImGui::PushFont(f);
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  if (f) ImGui::PopFont();
}
// Right after the last item (its label): the next one, `width` wide, ends
// at the content's right edge. When the row cannot hold both, it goes under
// the label, as wide as the row allows: it never leaves the column. Gives
// the width to draw it at.
float right_align(float width, float right_edge) {
  const float label_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x;
  if (label_end + width <= right_edge) {
    // SameLine's offset counts from an enclosing group's start (the squad
    // block's frame), the right edge from the window's: place it by the
    // window's coordinates.
    ImGui::SameLine();
    ImGui::SetCursorPosX(right_edge - width);
    return width;
  }
  return std::clamp(right_edge - ImGui::GetCursorPosX(), 1.0f, width);
}
}  // namespace

std::optional<net::NetCommand> draw_my_role_bar(uictx::Context& ctx, const RoleBarView& v, float width) {
  if (!v.shown) return std::nullopt;
  std::optional<net::NetCommand> out;
  // In window coordinates, as SameLine takes them.
  const float right = width > 0 ? ImGui::GetCursorScreenPos().x - ImGui::GetWindowPos().x + width
                                : ImGui::GetWindowContentRegionMax().x;
  ImGui::AlignTextToFramePadding();
  small_strong(glyph(theme::icon::MEDAL_MILITARY.cp) + "  РОЛЬ", theme::Palette::MUTED);
  uictx::register_item(ctx, "my_role_title");
  const float role_w = right_align(kOwnComboWidth, right);
  if (auto c = my_role_combo(ctx, v.own_role, v.roles, role_w)) out = std::move(c);
  ImGui::Dummy(ImVec2(1, 4));
  ImGui::AlignTextToFramePadding();
  small_strong(glyph(theme::icon::BROADCAST.cp) + "  ВОЛНА РОЛИ", theme::Palette::MUTED);
  const float wave_w = right_align(kOwnComboWidth, right);
  if (auto c = my_wave_combo(ctx, v.wave_text, v.wave_colour, v.waves, wave_w)) out = std::move(c);
  return out;
}

bool add_role_draft(std::vector<messages::RoleDef>& drafts) {
  if (drafts.size() >= kMaxRoleDrafts) return false;
  drafts.push_back(messages::RoleDef{"Новая роль", 0, ""});
  return true;
}

RolesEditorIntents draw_roles_editor(uictx::Context& ctx, std::vector<messages::RoleDef>& drafts,
                                     std::uint32_t channel) {
  RolesEditorIntents out;
  ImFont* f = theme::font(11);
  if (f) ImGui::PushFont(f);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s",
                     "Название · волна F1–F10 · описание роли (его видят все на доске).");
  if (f) ImGui::PopFont();
  ImGui::Dummy(ImVec2(1, 4));
  // One draft takes its two lines of fields and the duty box.
  const float row = ImGui::GetFrameHeightWithSpacing() * 2 + ImGui::GetTextLineHeight() * 3 + 24;
  const float height = std::min(kRolesListMaxHeight, std::max(row * static_cast<float>(drafts.size()), 1.0f));
  std::optional<std::size_t> delete_mark;
  ImGui::BeginChild("roles_list", ImVec2(0, height), false);
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + 6, at.y + 6));
    ImGui::BeginGroup();
    auto& d = drafts[i];
    draw_role_row(ctx, d.name, d.freq, d.duty, i, delete_mark);
    ImGui::EndGroup();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddRect(at, ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x, max.y + 6),
                                        ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
    ImGui::Dummy(ImVec2(1, 6));
    ImGui::PopID();
  }
  ImGui::EndChild();
  // Applied after the list, so no row is skipped or drawn twice this frame.
  if (delete_mark && *delete_mark < drafts.size()) drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(*delete_mark));
  ImGui::Dummy(ImVec2(1, 4));
  draw_new_role_form(ctx, drafts, channel, out);
  return out;
}

void draw_new_role_form(uictx::Context& ctx, std::vector<messages::RoleDef>& drafts, std::uint32_t channel,
                        RolesEditorIntents& out) {
  if (ImGui::Button((glyph(theme::icon::PLUS.cp) + " Добавить роль").c_str())) add_role_draft(drafts);
  uictx::register_item(ctx, "role_add");
  ImGui::SameLine();
  if (theme::accent_button(ctx, "Сохранить").clicked) {
    out.commands.push_back(net::cmd::SetChannelRoles{drafts, channel});
    out.close = true;
  }
  uictx::register_item(ctx, "roles_save");
}

}  // namespace ui
