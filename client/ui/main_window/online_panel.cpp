// Least form of the members column: the nicknames in list order. The
// members column replaces it.

#include "imgui.h"
#include "ui/main_window/screen_bodies.h"

namespace ui {

void draw_online_panel(uictx::Context& ctx, const MainWindowView& v) {
  ImGui::TextDisabled("Участники: %zu", v.members.size());
  uictx::register_item(ctx, "members_title");
  for (const auto& name : v.members) ImGui::TextUnformatted(name.c_str());
}

}  // namespace ui
