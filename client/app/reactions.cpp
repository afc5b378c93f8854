// Placeholders of the reactions that belong to other modules of the
// application, and the interim main window.

#include "app/reactions.h"

#include <string>

#include "app/app.h"
#include "deeplink/join_request.h"
#include "servers/servers.h"
#include "imgui.h"
#include "uictx/panel.h"

namespace app {

void connection_edges(App&, uictx::Context&, const state::StateSnapshot&) {}
void session_notices(App&, uictx::Context&, const state::StateSnapshot&) {}
void shared_state_events(App&, uictx::Context&, const state::StateSnapshot&) {}
void invite_handover(App& app, uictx::Context& ctx) {
  // A link that a second instance left for this one: it replaces an
  // earlier invite, and the window comes into view and to the front.
  if (auto invite = deeplink::take_join_request()) {
    app.pending_invite = std::move(*invite);
    app.invite_switching = false;
    ctx.send_viewport_command(uictx::viewport_cmd::Focus{});
    ctx.repaint().request_repaint(ctx.viewport());
  }
  // Carried out once connected: an invite to another server switches there
  // (once), one to this server joins its channel.
  const auto& s = app.frame_snapshot();
  if (!app.pending_invite || s.conn_status.kind() != state::ConnStatus::Kind::Connected) return;
  const deeplink::InviteLink& invite = *app.pending_invite;
  if (invite.server && servers::normalize_addr(*invite.server) != servers::normalize_addr(s.session_server)) {
    if (!app.invite_switching) {
      app.settings.last_server = *invite.server;
      app.connect();
      app.invite_switching = true;
    }
    return;
  }
  deeplink::InviteLink take = std::move(*app.pending_invite);
  app.pending_invite.reset();
  if (take.pin)
    app.send(net::cmd::JoinByPin{*take.pin});
  else
    app.send(net::cmd::JoinChannelByName{take.channel, take.password});
}
void upload_decoded_video(App&, uictx::Context&) {}
void video_decoder_report(App&) {}
void stale_video_streams(App&, uictx::Context&) {}
void password_and_join_denial(App&, uictx::Context&) {}
void broadcast_sound_wants(App&, const state::StateSnapshot&) {}
void viewer_wants(App&, const state::StateSnapshot&) {}
void channel_emblem_upload(App&) {}
void remember_current_channel(App&, const state::StateSnapshot&) {}
void hotkey_capture(App&, uictx::Context&) {}
void overlay_tile_data(App&, const state::StateSnapshot&) {}
void overlay_and_board_viewports(App&, uictx::Context&) {}
void play_voice_message(App&, std::uint64_t, const std::string&) {}

std::string normalize_addr(std::string_view addr) { return servers::normalize_addr(addr); }

}  // namespace app

namespace ui {

void draw_main_window(app::App&, uictx::Context& ctx, const state::StateSnapshot& s) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("talvorin-main", nullptr, kFlags);
  // The connection status on top, until the real screens draw their own.
  {
    using K = state::ConnStatus::Kind;
    const auto& c = s.conn_status;
    const char* what = c.kind() == K::Idle           ? "Не подключено"
                       : c.kind() == K::Connecting   ? "Подключение…"
                       : c.kind() == K::Reconnecting ? "Переподключение…"
                       : c.kind() == K::Connected    ? "Подключено"
                                                     : "Ошибка подключения";
    if (c.text().empty())
      ImGui::Text("%s", what);
    else
      ImGui::Text("%s: %s", what, c.text().c_str());
    uictx::register_item(ctx, "conn_status");
  }
  {
    uictx::Panel left("channels", uictx::PanelSide::Left, 240);
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(s.channel_list.size()));
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const auto& ch = s.channel_list[static_cast<std::size_t>(i)];
        ImGui::PushID(static_cast<int>(ch.id));
        ImGui::Selectable(ch.name.c_str(), s.current_channel == ch.id);
        uictx::register_item(ctx, "channel#" + std::to_string(ch.id));
        ImGui::PopID();
      }
  }
  {
    uictx::Panel right("members", uictx::PanelSide::Right, 220);
    for (const auto& u : s.user_list) ImGui::TextUnformatted(u.nickname.c_str());
  }
  {
    uictx::Panel centre("chat", uictx::PanelSide::Central, 220);
    const auto& lines = *s.lines;
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(lines.size()));
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const auto& l = *lines[static_cast<std::size_t>(i)];
        ImGui::Text("%s: %s", l.nick.c_str(), l.body.c_str());
      }
  }
  ImGui::End();
}

}  // namespace ui
