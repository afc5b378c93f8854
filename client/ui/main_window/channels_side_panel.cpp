// The channel side panel (its list, ui/channel_list) and the least form of
// the narrow layout's header with its two toggles.

#include <iterator>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/screen_bodies.h"

namespace ui {

void draw_narrow_header(uictx::Context& ctx, const MainWindowView& v, MainWindowIntents& out) {
  ImGui::Dummy(ImVec2(1, 4));
  if (ImGui::Button("Каналы")) out.toggle_narrow_channels = true;
  uictx::register_item(ctx, "narrow_channels");
  ImGui::SameLine();
  if (ImGui::Button("Участники")) out.toggle_narrow_members = true;
  uictx::register_item(ctx, "narrow_members");
  ImGui::SameLine();
  ImGui::TextUnformatted(v.status_text.c_str());
  uictx::register_item(ctx, "conn_status");
  ImGui::Dummy(ImVec2(1, 4));
}

void draw_channels_side_panel(uictx::Context& ctx, const MainWindowView& v, MainWindowState& st, MainWindowIntents& out) {
  out.channel_list = draw_channel_list(ctx, v.channel_list, st.channel_list);
  auto& cmds = out.channel_list.commands;
  out.commands.insert(out.commands.end(), std::make_move_iterator(cmds.begin()), std::make_move_iterator(cmds.end()));
  cmds.clear();
}

}  // namespace ui
