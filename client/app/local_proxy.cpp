/*
 * Runs at most one local listener, held in app.session, and keeps it in step with a channel's
 * proxy entry. The user's switch comes in through set_proxy_route and the per-frame check through
 * reconcile_local_proxy; both lead to apply_local_proxy, which re-targets a running listener or
 * stops it and starts a new one. The stored key records which entry the listener was set up from,
 * so an unchanged entry costs a frame just one comparison.
 */
#include "app/local_proxy.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/channel_flag.h"
#include "clientlog/client_log.h"
#include "linkcard/link_card.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/proxy_listener.h"

namespace app {

struct LocalProxyRun {
  proxy_listener::ProxyListenerHandle handle;
  // Both halves matter: version 3 of channel 7 and version 3 of channel 9 are different entries.
  std::pair<std::uint32_t, std::uint32_t> key;  // (channel_id, ver) of the entry
};

namespace {

constexpr double kNoticeSeconds = 25;

proxy_listener::UpstreamProxy upstream_of(const state::ChannelProxyState& e) {
  proxy_listener::UpstreamProxy u;
  u.host = e.cfg.host;
  u.login = e.cfg.login;
  u.password = e.cfg.password;
  u.port = e.cfg.port;
  // An HTTP CONNECT upstream spoken to in SOCKS5 would never carry a byte.
  u.kind = e.cfg.kind == 1 ? proxy_listener::UpstreamProxy::Kind::HttpConnect
                           : proxy_listener::UpstreamProxy::Kind::Socks5;
  return u;
}

void log_line(App& app, const std::string& line) {
  if (app.seams.proxy_log) {
    app.seams.proxy_log(line);
  } else {
    clientlog::append_line(line);
  }
}

}  // namespace

void open_channel_proxy_panel(App& app, std::uint32_t channel) {
  app.main_window.dialogs.proxy_window_channel = channel;
  app.send(net::cmd::RequestChannelProxy{channel});
}

std::optional<std::string> apply_local_proxy(App& app, const state::ChannelProxyState& entry) {
  auto upstream = upstream_of(entry);
  const std::pair<std::uint32_t, std::uint32_t> key{entry.channel_id, entry.ver};
  // A host that fails this check takes the path below even while a listener runs, so the listener
  // is stopped and doesn't go on serving the old upstream.
  if (app.session.local_proxy && messages::validate_proxy_addr(entry.cfg.host)) {
    const bool upstream_changed = proxy_listener::switch_upstream(app.session.local_proxy->handle, std::move(upstream));
    const bool list_changed = proxy_listener::update_domains(app.session.local_proxy->handle, entry.cfg.apps);
    // Without the new key, reconcile_local_proxy would see a difference and apply the same entry
    // again in every frame.
    app.session.local_proxy->key = key;
    log_line(app, fmt::format("[proxy] листенер перенастроен на лету: апстрим {}, список доменов {}",
                              upstream_changed ? "сменён" : "прежний", list_changed ? "обновлён" : "прежний"));
    // Link cards that failed earlier get another try, as the route has changed.
    linkcard::retry_failed(app.pictures.link_cards);
    return std::nullopt;
  }
  // Stopping first means a failed start leaves neither listener nor port behind;
  // reconcile_local_proxy then returns at once instead of trying again each frame.
  stop_local_proxy(app);
  auto started = proxy_listener::start(std::move(upstream), proxy_listener::kPreferredPort, entry.cfg.apps);
  if (!started) {
    log_line(app, fmt::format("[proxy] локальный прокси не поднялся: {}", started.error().text));
    return fmt::format("Локальный прокси не поднялся: {}", started.error().text);
  }
  log_line(app, fmt::format("[proxy] локальный прокси на 127.0.0.1:{}, доменов в списке канала: {}", started->port(),
                            entry.cfg.apps.size()));
  app.session.local_proxy = std::make_shared<LocalProxyRun>(LocalProxyRun{std::move(*started), key});
  // The port is read back from the handle rather than taken to be the preferred one.
  app.session.local_proxy_port = app.session.local_proxy->handle.port();
  linkcard::retry_failed(app.pictures.link_cards);
  return std::nullopt;
}

void stop_local_proxy(App& app) {
  // Dropping the handle sets the listener's stop flag.
  app.session.local_proxy.reset();
  app.session.local_proxy_port.reset();
}

std::optional<std::uint16_t> local_proxy_port(const App& app) {
  if (!app.session.local_proxy) return std::nullopt;
  return app.session.local_proxy->handle.port();
}

void set_proxy_route(App& app, const state::StateSnapshot& s, std::optional<std::uint32_t> channel, bool on,
                     double now) {
  if (channel) set_open_channel_flag(app, *channel, on);
  if (!on) {
    stop_local_proxy(app);
    return;
  }
  if (!s.channel_proxy) return;
  // A value here is the failure text; an empty result means success.
  if (auto failed = apply_local_proxy(app, *s.channel_proxy)) {
    app.main_window.notice = *failed;
    app.main_window.notice_until = now + kNoticeSeconds;
  }
}

void reconcile_local_proxy(App& app, const state::StateSnapshot& s) {
  if (!app.session.local_proxy) return;
  if (s.channel_proxy && s.channel_proxy->proxy_enabled) {
    const std::pair<std::uint32_t, std::uint32_t> key{s.channel_proxy->channel_id, s.channel_proxy->ver};
    // With key (7, 3) running and (7, 4) in the snapshot, the listener is re-targeted and the next
    // frame finds the keys equal. The failure text is dropped because apply_local_proxy has
    // already logged it.
    if (app.session.local_proxy->key != key) (void)apply_local_proxy(app, *s.channel_proxy);
    return;
  }
  // Reached when the entry is absent or switched off. That counts as final only once connected, so
  // a reconnect doesn't cut the listener.
  if (s.conn_status == state::ConnStatus::connected()) stop_local_proxy(app);
}

}  // namespace app
