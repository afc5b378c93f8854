// The channel header: its inputs of a frame and what its buttons ask (the
// media window, the PIN window, the proxy globe, the server pick).

#include "app/app.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

namespace app {

ui::ChannelHeaderInputs App::header_inputs(const state::StateSnapshot& s, const ui::ChannelPrefsView& prefs, double now,
                                           bool escape) {
  ui::ChannelHeaderInputs h;
  h.last_server = settings.last_server;
  h.proxy_running = local_proxy.listener() != nullptr;
  h.last_server_normalized = servers::normalize_addr(settings.last_server);
  for (const auto& srv : s.server_list)
    h.known_servers.push_back({servers::normalize_addr(srv.entry.host + ":" + std::to_string(srv.entry.port)),
                               srv.entry.name.empty() ? srv.entry.host : srv.entry.name});
  h.web_domain = std::string(service::kWebDomain);
  h.prefs = prefs;
  h.accent = theme::accent();
  h.now = now;
  h.escape = escape;
  // The deafened flag is the voice engine's, read under its lock.
  h.deafened = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::deafened);
  h.return_channel = s.desired_label;
  return h;
}

void App::apply_header(uictx::Context& ctx, ui::ChannelHeaderIntents& h) {
  auto& mw = main_window;
  ui::apply_channel_header(header, channel_list.emblem_requested, dm.dm_list_open, dm.open_dm, h);
  if (h.open_media) mw.dialogs.gallery_open = true;  // the header's media button opens the media window
  // The PIN button's request goes through request_channel_pin, with the window.
  if (h.pin_dialog_channel) {
    const net::NetCommand pin{net::cmd::RequestChannelPin{*h.pin_dialog_channel, false}};
    h.commands.erase(std::remove(h.commands.begin(), h.commands.end(), pin), h.commands.end());
  }
  for (auto& c : h.commands) send(std::move(c));
  if (h.pin_dialog_channel) request_channel_pin(*h.pin_dialog_channel);
  if (h.proxy.proxy_panel) open_channel_proxy_panel(*h.proxy.proxy_panel);
  // The globe's switch; without a current channel no flag is written.
  if (h.proxy.proxy_switch && frame_snapshot_)
    set_proxy_route(*frame_snapshot_, ui::resolve_header_channel(*frame_snapshot_), *h.proxy.proxy_switch,
                    uictx::input_time(ctx));
  if (h.pick_server && *h.pick_server != servers::normalize_addr(settings.last_server)) {
    settings.last_server = *h.pick_server;
    session.connect();
  }
  if (h.emblem.request) ctx.repaint().request_repaint(ctx.viewport());
  pictures.fetch(ctx, core_, h.emblem.wanted_emblems);
  pictures.fetch(ctx, h.emblem.wanted_theme_icons);
}

}  // namespace app
