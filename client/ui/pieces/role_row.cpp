// Role rows and the own role/wave combos.

#include "ui/pieces/role_row.h"

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/common/text_field.h"
#include "ui/common/wrap_field.h"
#include "ui/pieces/member_row.h"

namespace ui {

namespace {
// A combo box registered under `label` at its frame, also while its popup
// is open (ImGui's last item is then inside the popup).
bool combo(uictx::Context& ctx, const std::string& label, const char* id, const char* preview, float width) {
  ImGui::SetNextItemWidth(width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  // Tall enough for the eleven waves without scrolling.
  const bool open = ImGui::BeginCombo(id, preview, ImGuiComboFlags_HeightLarge);
  uictx::register_rect(ctx, label, uictx::ItemRect{at.x, at.y, at.x + width, at.y + h});
  return open;
}
}  // namespace

std::string role_row_label(std::string_view what, std::size_t index) {
  return std::string(what) + "#" + std::to_string(index);
}

void draw_role_fields(uictx::Context& ctx, std::string& title, std::uint8_t& wave, std::size_t index,
                      std::optional<std::size_t>& delete_mark) {
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetNextItemWidth(kRoleTitleWidth);
  text_field("##role_title", "название", title);
  uictx::register_item(ctx, role_row_label("role_title", index));
  ImGui::SameLine();
  // The picker's id joins "role_freq" and the row index, so each role keeps its own popup.
  ImGui::PopID();
  ImGui::PushID("role_freq");
  ImGui::PushID(static_cast<int>(index));
  const bool open = combo(ctx, role_row_label("role_freq", index), "##combo", role_wave_text(wave).c_str(), 80);
  if (open) {
    role_wave_list(ctx, wave);
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  ImGui::SameLine();
  ImGui::PushID(static_cast<int>(index));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::DANGER));
  if (ImGui::Button((std::string(theme::icon::TRASH.utf8) + "##role_delete").c_str())) delete_mark = index;
  ImGui::PopStyleColor();
  uictx::register_item(ctx, role_row_label("role_delete", index));
  ImGui::PopID();
}

void draw_role_row(uictx::Context& ctx, std::string& title, std::uint8_t& wave, std::string& duty, std::size_t index,
                   std::optional<std::size_t>& delete_mark) {
  draw_role_fields(ctx, title, wave, index, delete_mark);
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 size(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2);
  // ImGui's multi-line field has no hint of its own: the hint is drawn over it while empty.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  wrapped_text_area(ctx, "##role_duty", duty, size);
  uictx::register_item(ctx, role_row_label("role_duty", index));
  if (duty.empty()) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), theme::im(theme::Palette::MUTED),
                                        "должностная инструкция");
  }
  ImGui::PopID();
}

std::optional<net::NetCommand> my_role_combo(uictx::Context& ctx, const std::optional<std::string>& own_role,
                                             const std::vector<PickRow>& roles, float width) {
  std::optional<net::NetCommand> out;
  const bool open = combo(ctx, "my_role", "##my_role", my_role_combo_text(own_role).c_str(), width);
  if (open) {
    out = pick_role_list(ctx, roles);
    ImGui::EndCombo();
  }
  return out;
}

std::optional<net::NetCommand> my_wave_combo(uictx::Context& ctx, const std::string& text, theme::Colour colour,
                                             const std::vector<PickRow>& waves, float width) {
  std::optional<net::NetCommand> out;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool open = combo(ctx, "my_freq", "##my_freq", "", width);
  // The shown text, strong and in the caller's colour, over the combo's frame.
  {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImFont* strong = theme::font(ImGui::GetFontSize(), true);
    dl->AddText(strong ? strong : ImGui::GetFont(), ImGui::GetFontSize(),
                                        ImVec2(min.x + pad.x, min.y + pad.y), theme::im(colour), text.c_str());
  }
  if (open) {
    out = pick_role_item(ctx, waves);
    ImGui::EndCombo();
  }
  return out;
}

}  // namespace ui
