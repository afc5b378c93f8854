// Least form of the participant menu: the direct-message item alone. The
// participant menu's own screen replaces it.

#include "imgui.h"
#include "ui/members_column/members_column.h"
#include "uictx/queries.h"

namespace ui {

void participant_context_menu(uictx::Context& ctx, const MemberRowView& row, MembersColumnIntents& out) {
  if (ImGui::Selectable("Написать ЛС")) apply_member_click(row.click, out);
  uictx::register_item(ctx, "pm_dm#" + std::to_string(row.user_id));
}

}  // namespace ui
