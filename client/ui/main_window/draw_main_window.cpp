// draw_main_window: renders a MainWindowView; the long lists go through
// ImGui's clipper, so only visible rows cost anything.

#include "imgui.h"
#include "ui/main_window/main_window.h"
#include "uictx/panel.h"

namespace ui {

MainWindowIntents draw_main_window(uictx::Context& ctx, const MainWindowView& v) {
  MainWindowIntents out;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(v.size.x, v.size.y));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("talvorin-main", nullptr, kFlags);
  ImGui::TextUnformatted(v.status_text.c_str());
  uictx::register_item(ctx, "conn_status");
  {
    uictx::Panel left("channels", uictx::PanelSide::Left, kChannelsPanelWidth);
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
  {
    uictx::Panel right("members", uictx::PanelSide::Right, kMembersPanelWidth);
    for (const auto& name : v.members) ImGui::TextUnformatted(name.c_str());
  }
  {
    uictx::Panel centre("chat", uictx::PanelSide::Central, kChatMinWidth);
    const auto& lines = *v.lines;
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(lines.size()));
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const auto& l = *lines[static_cast<std::size_t>(i)];
        ImGui::Text("%s: %s", l.nick.c_str(), l.body.c_str());
      }
  }
  ImGui::End();
  return out;
}

}  // namespace ui
