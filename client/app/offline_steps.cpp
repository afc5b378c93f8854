// The offline screen's and the login screen's part of the frame: their
// inputs from the application object and what their clicks change.

#include <chrono>

#include "app/app.h"
#include "app/link_guard.h"
#include "net/connection/own_host.h"
#include "servers/servers.h"
#include "servers/web_origin.h"
#include "ui/main_window/main_window.h"
#include "ui/offline/offline_screen.h"

namespace app {

void App::step_offline_inputs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowInputs& in) {
  in.domain = session.service_domain();
  const auto now = std::chrono::steady_clock::now();
  const std::string origin = servers::web_origin();
  auto& o = in.offline;
  o.last_server = session.address_draft() ? *session.address_draft() : settings.last_server;
  o.address_error = session.address_error();
  o.broadcast_paused = broadcast.paused.has_value();
  o.web_origin = origin;
  if (s.conn_status.kind() != state::ConnStatus::Kind::Connected) {
    if (!login.logo_anim_started) login.logo_anim_started = now;
    o.logo_elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *login.logo_anim_started).count();
    if (o.logo_elapsed_ms < static_cast<std::int64_t>(ui::kLogoAnimMs))
      o.logo_sheet = pictures.art.texture(ctx, "logo_anim");
    else
      o.logo_still = pictures.theme_icons.texture(ctx, 0, false);
  }
  auto& l = in.login;
  l.email = login.email;
  l.password = login.password;
  l.own_host = net::is_own_host(s.session_server);
  l.web_origin = origin;
  l.domain = session.service_domain().unicode;
  // A pending offer's page is opened once by the connection reactions
  // (session notices), on the service's web origin only.
}

void App::apply_offline_intents(ui::MainWindowIntents& intents) {
  const auto& c = intents.offline.connection;
  if (c.retry) session.connect();
  if (c.back_to_own) {
    // The user's own server, which the failover left: the notice ends with
    // this Connect, and the address is the one the user had chosen.
    settings.last_server = *c.back_to_own;
    session.connect();
  }
  if (c.open_url) session.open_https(*c.open_url);
  auto& p = intents.offline.picker;
  if (p.address_edit) session.edit_address(*p.address_edit);
  if (p.open_settings) settings_open = true;
  if (p.choose) session.choose_address(*p.choose);  // a listed address is outside input too
  if (p.connect) session.connect_typed(session.address_draft() ? *session.address_draft() : settings.last_server);
  auto& l = intents.login;
  if (l.email_edit) login.email = *l.email_edit;
  if (l.password_edit) login.password = *l.password_edit;
  if (l.clear_token_pending) session.clear_token_login_pending();
  if (l.rearm_offer_page) login.offer_opened = false;
  if (l.registering) login.profile_pending = true;
  if (l.open_url) session.open_https(*l.open_url);
}

}  // namespace app
