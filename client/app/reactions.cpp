// Placeholders of the reactions that belong to other modules of the
// application.

#include "app/reactions.h"

#include <string>

#include "app/app.h"
#include "deeplink/join_request.h"
#include "servers/servers.h"

#include "video/vdec.h"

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
void video_decoder_report(App& app) {
  // The decode thread's report of a decoder that cannot keep up goes to
  // the server as feedback (kind 1), without a picture.
  if (auto text = video::vdec::take_diag_report()) app.send(net::cmd::Feedback{std::move(*text), std::nullopt, 1});
}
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
