// The main window's header row: the channel header (ui_channel_header)
// and the connection line under it. (The chat column is ui_chat's
// draw_chat_panel, the direct-message centre ui_dm's.)

#include "imgui.h"
#include "ui/main_window/screen_bodies.h"

namespace ui {

void draw_chat_header(uictx::Context& ctx, const MainWindowView& v, const MainWindowParts& parts, MainWindowIntents& out) {
  out.header = draw_channel_header_row(ctx, v.header, parts.header, v.header_pictures);
  ImGui::TextUnformatted(v.status_text.c_str());
  uictx::register_item(ctx, "conn_status");
}

}  // namespace ui
