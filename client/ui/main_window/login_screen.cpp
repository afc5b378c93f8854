// Least forms of the login screen's pieces that the main window shows:
// the offline column (about block, connection banner, server picker), the
// login screen and the confirmation body. The login screen replaces them.

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/screen_bodies.h"

namespace ui {

void draw_offline_column(uictx::Context& ctx, const MainWindowView& v, MainWindowIntents& out) {
  ImGui::BeginChild("about_block", ImVec2(0, 48), false);
  ImGui::TextColored(theme::im4(theme::accent()), "%s", "TALVORIN");
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", "Голос, видео и чат для своих");
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(1, 12));
  ImGui::BeginChild("connection_banner", ImVec2(0, 64), false);
  ImGui::TextUnformatted(v.status_text.c_str());
  uictx::register_item(ctx, "conn_status");
  if (ImGui::Button("Сменить сервер…")) {
    out.picker_requested = true;
    out.commands.push_back(net::cmd::RefreshServers{});
  }
  uictx::register_item(ctx, "change_server");
  ImGui::EndChild();
  if (!v.frame.compact) return;
  ImGui::Dummy(ImVec2(1, 16));
  ImGui::BeginChild("server_picker", ImVec2(0, 0), false);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", "Серверы");
  for (const auto& name : v.servers) ImGui::BulletText("%s", name.c_str());
  uictx::register_item(ctx, "server_picker");
  ImGui::EndChild();
}

void draw_login_screen(uictx::Context& ctx, const MainWindowView& v, MainWindowIntents&) {
  ImGui::Dummy(ImVec2(1, 36));
  ImGui::TextUnformatted("Вход");
  uictx::register_item(ctx, "login_screen");
  if (v.frame.token_login_running) ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", "Входим…");
}

}  // namespace ui
