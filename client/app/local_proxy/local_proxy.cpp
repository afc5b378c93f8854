#include "app/local_proxy/local_proxy.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/channel_flag.h"
#include "clientlog/client_log.h"
#include "linkcard/link_card.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_listener.h"
#include "ui/main_window/dialog_host.h"

namespace app {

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

std::optional<std::string>& status_of(App& app) { return app.main_window.dialogs.proxy_form.status; }

std::string pac_url_of(const LocalListener& l) { return proxy_listener::pac_url(l.port(), l.generation()); }

}  // namespace

void open_channel_proxy_panel(App& app, std::uint32_t channel) {
  auto& d = app.main_window.dialogs;
  d.proxy_window_channel = channel;
  d.proxy_form = ui::ProxyForm{};
  d.proxy_form.port_text = "1080";
  d.proxy_form.filled_for = channel;
  d.proxy_form.sharing = 1;
  app.send(net::cmd::RequestChannelProxy{channel});
}

std::optional<std::string> apply_local_proxy(App& app, const state::ChannelProxyState& entry) {
  auto& s = app.session;
  auto& backend = app.seams.proxy;
  const std::pair<std::uint32_t, std::uint32_t> key{entry.channel_id, entry.ver};
  // Re-target in place; a refused host takes the start path below, which
  // fails, so nothing keeps flowing to a stale upstream.
  if (s.local_proxy && messages::validate_proxy_addr(entry.cfg.host)) {
    LocalListener& l = *s.local_proxy->listener;
    const bool upstream_changed = l.switch_upstream(upstream_of(entry));
    const bool list_changed = l.update_domains(entry.cfg.apps);
    s.local_proxy->key = key;
    status_of(app).reset();
    if (list_changed && s.sysproxy_applied) {
      if (auto r = backend.point_to_pac(pac_url_of(l)); !r) {
        log_line(app, fmt::format("[proxy] не вышло обновить PAC в системе: {}", r.error()));
        status_of(app) = fmt::format("Прокси работает, но список доменов не обновился в системе: {}", r.error());
      }
    }
    log_line(app, fmt::format("[proxy] листенер перенастроен на лету: апстрим {}, список доменов {}",
                              upstream_changed ? "сменён" : "прежний", list_changed ? "обновлён" : "прежний"));
    linkcard::retry_failed(app.pictures.link_cards);
    return status_of(app);
  }
  stop_local_proxy(app);
  auto started = backend.start(upstream_of(entry), proxy_listener::kPreferredPort, entry.cfg.apps);
  if (!started) {
    log_line(app, fmt::format("[proxy] локальный прокси не поднялся: {}", started.error()));
    status_of(app) = fmt::format("Локальный прокси не поднялся: {}", started.error());
    return status_of(app);
  }
  log_line(app, fmt::format("[proxy] локальный прокси на 127.0.0.1:{}, доменов в списке канала: {}",
                            (*started)->port(), entry.cfg.apps.size()));
  const std::string pac = pac_url_of(**started);
  s.local_proxy = std::make_shared<LocalProxyRun>(LocalProxyRun{std::move(*started), key});
  s.local_proxy_port = s.local_proxy->listener->port();
  status_of(app).reset();
  if (!s.sysproxy_applied && !s.sysproxy_declined) {
    s.sysproxy_snapshot = backend.strip_dead_leftovers(backend.read_settings());
    if (auto r = backend.point_to_pac(pac); r) {
      s.sysproxy_applied = true;
    } else {
      log_line(app, fmt::format("[proxy] не вышло прописать системный прокси: {}", r.error()));
      status_of(app) = fmt::format("Прокси поднят, но не прописан в системе: {}", r.error());
    }
  }
  linkcard::retry_failed(app.pictures.link_cards);
  return status_of(app);
}

void stop_local_proxy(App& app) {
  auto& s = app.session;
  // Destroying the listener sets its stop flag.
  s.local_proxy.reset();
  s.local_proxy_port.reset();
  if (s.sysproxy_applied) {
    (void)app.seams.proxy.restore(s.sysproxy_snapshot);
    s.sysproxy_applied = false;
  }
}

std::optional<std::uint16_t> local_proxy_port(const App& app) {
  if (!app.session.local_proxy) return std::nullopt;
  return app.session.local_proxy->listener->port();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> local_proxy_key(const App& app) {
  if (!app.session.local_proxy) return std::nullopt;
  return app.session.local_proxy->key;
}

const LocalListener* local_listener(const App& app) {
  return app.session.local_proxy ? app.session.local_proxy->listener.get() : nullptr;
}

void set_proxy_route(App& app, const state::StateSnapshot& s, std::optional<std::uint32_t> channel, bool on,
                     std::optional<double> notice_now) {
  if (channel) set_open_channel_flag(app, *channel, on);
  if (!on) {
    stop_local_proxy(app);
    return;
  }
  // Only the entry of the channel asked for: an entry left over from
  // another channel would point the listener and the system proxy at an
  // upstream this channel never offered.
  if (!channel || !s.channel_proxy || s.channel_proxy->channel_id != ui::resolve_room(s, *channel)) return;
  if (auto left = apply_local_proxy(app, *s.channel_proxy); left && notice_now) {
    app.main_window.notice = *left;
    app.main_window.notice_until = *notice_now + kNoticeSeconds;
  }
}

void set_system_proxy_wanted(App& app, bool on) {
  auto& s = app.session;
  auto& backend = app.seams.proxy;
  s.sysproxy_declined = !on;
  if (!on) {
    // Only what this App wrote is put back: the snapshot of a run that never
    // pointed the settings is empty and would wipe the user's own proxy.
    if (s.sysproxy_applied) (void)backend.restore(s.sysproxy_snapshot);
    s.sysproxy_applied = false;
    return;
  }
  if (!s.local_proxy) return;  // the next start points it
  const std::string pac = pac_url_of(*s.local_proxy->listener);
  s.sysproxy_snapshot = backend.strip_dead_leftovers(backend.read_settings());
  if (auto r = backend.point_to_pac(pac); r) {
    s.sysproxy_applied = true;
  } else {
    status_of(app) = fmt::format("Не вышло прописать в системе: {}", r.error());
  }
}

void reconcile_local_proxy(App& app, const state::StateSnapshot& s) {
  if (!app.session.local_proxy) return;
  if (s.channel_proxy && s.channel_proxy->proxy_enabled) {
    const std::pair<std::uint32_t, std::uint32_t> key{s.channel_proxy->channel_id, s.channel_proxy->ver};
    if (app.session.local_proxy->key != key) (void)apply_local_proxy(app, *s.channel_proxy);
    return;
  }
  if (s.conn_status == state::ConnStatus::connected()) stop_local_proxy(app);
}

void drop_system_proxy(App& app) {
  auto& s = app.session;
  if (s.sysproxy_applied) (void)app.seams.proxy.restore(s.sysproxy_snapshot);
  s.sysproxy_applied = false;
  if (app.seams.proxy.restore_if_armed) app.seams.proxy.restore_if_armed();
  s.local_proxy.reset();
  s.local_proxy_port.reset();
}

void keep_system_proxy_in_memory(App& app, bool desktop) {
  auto store = std::make_shared<sysproxy::ProxySnapshot>();
  auto& p = app.seams.proxy;
  p.read_settings = [store] { return *store; };
  p.point_to_pac = [store](const std::string& url) -> tl::expected<void, std::string> {
    store->auto_config_url = url;
    return {};
  };
  p.restore = [store](const sysproxy::ProxySnapshot& v) -> tl::expected<void, std::string> {
    *store = v;
    return {};
  };
  p.restore_if_armed = [] {};
  p.desktop_settings = desktop;
  app.proxy_diag.set_settings_reader([store] { return *store; });
}

}  // namespace app
