// The region picker's "Отмена" / "Транслировать" row.

#include "ui/pieces/broadcast_confirm.h"

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

BroadcastConfirmView decide_broadcast_confirm(bool has_selection) { return {has_selection}; }

BroadcastConfirmIntents broadcast_confirm(uictx::Context& ctx, const BroadcastConfirmView& v) {
  BroadcastConfirmIntents out;
  out.cancel = ImGui::Button("Отмена");
  uictx::register_item(ctx, "region_cancel");
  ImGui::SameLine();
  ImGui::BeginDisabled(!v.start_enabled);
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  // A disabled button reports no click; the check stays for keyboard paths.
  out.confirm = ImGui::Button("Транслировать") && v.start_enabled;
  ImGui::PopFont();
  ImGui::EndDisabled();
  uictx::register_item(ctx, "region_start");
  return out;
}

}  // namespace ui
