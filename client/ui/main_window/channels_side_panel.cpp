// Least forms of the channel side panel and the narrow layout's header:
// the channel rows and the two toggles. The channel list replaces them.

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

void draw_channels_side_panel(uictx::Context& ctx, const MainWindowView& v, MainWindowIntents& out) {
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(v.channels.size()));
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const ChannelRow& row = v.channels[static_cast<std::size_t>(i)];
      ImGui::PushID(static_cast<int>(row.id));
      if (ImGui::Selectable(row.name.c_str(), row.selected)) {
        out.channel_clicked = row.id;
        if (row.on_click) out.commands.push_back(*row.on_click);
      }
      uictx::register_item(ctx, row.label);
      ImGui::PopID();
    }
}

}  // namespace ui
