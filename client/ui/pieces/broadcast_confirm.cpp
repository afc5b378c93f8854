// The region picker's "Транслировать" / "Отмена" row.

#include "ui/pieces/broadcast_confirm.h"

#include <algorithm>

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

BroadcastConfirmView decide_broadcast_confirm(bool has_selection) { return {has_selection}; }

BroadcastConfirmIntents broadcast_confirm(uictx::Context& ctx, const BroadcastConfirmView& v) {
  BroadcastConfirmIntents out;
  // At the line's right end, laid out from the right: "Отмена" last,
  // "Транслировать" before it (from the cursor on when the line is short).
  const ImGuiStyle& style = ImGui::GetStyle();
  ImFont* strong = theme::font(theme::text_size(theme::TextStyle::Button), true);
  const float cancel_w = ImGui::CalcTextSize("Отмена").x + 2 * style.FramePadding.x;
  ImGui::PushFont(strong);
  const float start_w = ImGui::CalcTextSize("Транслировать").x + 2 * style.FramePadding.x;
  ImGui::PopFont();
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - cancel_w - style.ItemSpacing.x - start_w));
  ImGui::BeginDisabled(!v.start_enabled);
  ImGui::PushFont(strong);
  // A disabled button reports no click; the check stays for keyboard paths.
  out.confirm = ImGui::Button("Транслировать") && v.start_enabled;
  ImGui::PopFont();
  ImGui::EndDisabled();
  uictx::register_item(ctx, "region_start");
  ImGui::SameLine();
  out.cancel = ImGui::Button("Отмена");
  uictx::register_item(ctx, "region_cancel");
  return out;
}

}  // namespace ui
