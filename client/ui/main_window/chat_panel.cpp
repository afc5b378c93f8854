// Least forms of the chat column (header, lines). The chat view replaces
// them.

#include "imgui.h"
#include "ui/main_window/screen_bodies.h"

namespace ui {

void draw_chat_header(uictx::Context& ctx, const MainWindowView& v) {
  ImGui::TextUnformatted(v.status_text.c_str());
  uictx::register_item(ctx, "conn_status");
}

void draw_chat_panel(uictx::Context&, const MainWindowView& v) {
  const auto& lines = *v.lines;
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(lines.size()));
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const auto& l = *lines[static_cast<std::size_t>(i)];
      if (l.system || l.nick.empty())
        ImGui::TextUnformatted(l.body.c_str());  // the client's own status lines carry no author
      else
        ImGui::Text("%s: %s", l.nick.c_str(), l.body.c_str());
    }
}

}  // namespace ui
