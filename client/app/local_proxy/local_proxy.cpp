#include "app/local_proxy/local_proxy.h"

#include <fmt/format.h>

#include "app/seams.h"
#include "clientlog/client_log.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_listener.h"
#include "ui/common/helpers.h"
#include "ui/main_window/dialog_host.h"

#include "clientlog/tags.h"

namespace app {

namespace {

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

std::string pac_url_of(const LocalListener& l) { return proxy_listener::pac_url(l.port(), l.generation()); }

}  // namespace

LocalProxy::LocalProxy(CoreLink core, Seams& seams)
    : core_(std::move(core)),
      seams_(seams),
      diag_([] { return std::chrono::steady_clock::now(); }, [this] { return seams_.proxy.read_settings(); },
            [] { return ui::client_log_path(); }) {}

void LocalProxy::section_inputs(ui::LocalProxyInputs& in) {
  if (listener_) {
    in.port = listener_->port();
    in.stats = listener_->stats();
    // Both reads only while a listener runs: the section shows them then.
    in.system = diag_.system_proxy_view();
    in.refusal = diag_.last_proxy_refusal();
  }
  in.sysproxy_applied = sysproxy_applied_;
  in.desktop_settings = seams_.proxy.desktop_settings;
}

LocalProxy::~LocalProxy() = default;

void LocalProxy::log_line(const std::string& line) const {
  if (seams_.proxy_log) {
    seams_.proxy_log(line);
  } else {
    clientlog::append_line(line);
  }
}

LocalProxy::Applied LocalProxy::apply(const state::ChannelProxyState& entry) {
  auto& backend = seams_.proxy;
  const Key key{entry.channel_id, entry.ver};
  // Re-target in place; a refused host takes the start path below, which
  // fails, so nothing keeps flowing to a stale upstream.
  if (listener_ && messages::validate_proxy_addr(entry.cfg.host)) {
    LocalListener& l = *listener_;
    const bool upstream_changed = l.switch_upstream(upstream_of(entry));
    const bool list_changed = l.update_domains(entry.cfg.apps);
    key_ = key;
    Applied out{std::nullopt, true};
    if (list_changed && sysproxy_applied_) {
      if (auto r = backend.point_to_pac(pac_url_of(l)); !r) {
        log_line(fmt::format(clientlog::tagged<clientlog::tags::kProxy, "не вышло обновить PAC в системе: {}">(), r.error()));
        out.status = fmt::format("Прокси работает, но список доменов не обновился в системе: {}", r.error());
      }
    }
    log_line(fmt::format(clientlog::tagged<clientlog::tags::kProxy, "листенер перенастроен на лету: апстрим {}, список доменов {}">(),
                         upstream_changed ? "сменён" : "прежний", list_changed ? "обновлён" : "прежний"));
    return out;
  }
  stop();
  auto started = backend.start(upstream_of(entry), proxy_listener::kPreferredPort, entry.cfg.apps);
  if (!started) {
    log_line(fmt::format(clientlog::tagged<clientlog::tags::kProxy, "локальный прокси не поднялся: {}">(), started.error()));
    return Applied{fmt::format("Локальный прокси не поднялся: {}", started.error()), false};
  }
  log_line(fmt::format(clientlog::tagged<clientlog::tags::kProxy, "локальный прокси на 127.0.0.1:{}, доменов в списке канала: {}">(), (*started)->port(),
                       entry.cfg.apps.size()));
  const std::string pac = pac_url_of(**started);
  listener_ = std::move(*started);
  key_ = key;
  Applied out{std::nullopt, true};
  if (!sysproxy_applied_ && !sysproxy_declined_) {
    sysproxy_snapshot_ = backend.strip_dead_leftovers(backend.read_settings());
    if (auto r = backend.point_to_pac(pac); r) {
      sysproxy_applied_ = true;
    } else {
      log_line(fmt::format(clientlog::tagged<clientlog::tags::kProxy, "не вышло прописать системный прокси: {}">(), r.error()));
      out.status = fmt::format("Прокси поднят, но не прописан в системе: {}", r.error());
    }
  }
  return out;
}

void LocalProxy::stop() {
  // Destroying the listener sets its stop flag.
  listener_.reset();
  if (sysproxy_applied_) {
    (void)seams_.proxy.restore(sysproxy_snapshot_);
    sysproxy_applied_ = false;
  }
}

std::optional<std::uint16_t> LocalProxy::port() const {
  if (!listener_) return std::nullopt;
  return listener_->port();
}

std::optional<LocalProxy::Key> LocalProxy::key() const {
  if (!listener_) return std::nullopt;
  return key_;
}

void LocalProxy::set_open_channel_flag(std::uint32_t id, bool flag) {
  // A miss moves no revision, so it rebuilds no snapshot.
  (void)core_.state->change_when([&](state::State& st) { return st.set_open_channel_flag(id, flag); });
  core_.send(net::cmd::SetChannelProxyFlag{id, flag});
}

std::optional<LocalProxy::Applied> LocalProxy::set_route(const state::StateSnapshot& s,
                                                         std::optional<std::uint32_t> channel, bool on) {
  if (channel) set_open_channel_flag(*channel, on);
  if (!on) {
    stop();
    return std::nullopt;
  }
  // Only the entry of the channel asked for: an entry left over from
  // another channel would point the listener and the system proxy at an
  // upstream this channel never offered.
  if (!channel || !s.channel_proxy || s.channel_proxy->channel_id != ui::resolve_room(s, *channel)) return std::nullopt;
  return apply(*s.channel_proxy);
}

std::optional<std::string> LocalProxy::set_system_proxy_wanted(bool on) {
  auto& backend = seams_.proxy;
  sysproxy_declined_ = !on;
  if (!on) {
    // Only what this part wrote is put back: the snapshot of a run that
    // never pointed the settings is empty and would wipe the user's own proxy.
    if (sysproxy_applied_) (void)backend.restore(sysproxy_snapshot_);
    sysproxy_applied_ = false;
    return std::nullopt;
  }
  if (!listener_) return std::nullopt;  // the next start points it
  const std::string pac = pac_url_of(*listener_);
  sysproxy_snapshot_ = backend.strip_dead_leftovers(backend.read_settings());
  if (auto r = backend.point_to_pac(pac); !r) return fmt::format("Не вышло прописать в системе: {}", r.error());
  sysproxy_applied_ = true;
  return std::nullopt;
}

std::optional<LocalProxy::Applied> LocalProxy::reconcile(const state::StateSnapshot& s) {
  if (!listener_) return std::nullopt;
  if (s.channel_proxy && s.channel_proxy->proxy_enabled) {
    const Key key{s.channel_proxy->channel_id, s.channel_proxy->ver};
    if (key_ != key) return apply(*s.channel_proxy);
    return std::nullopt;
  }
  if (s.conn_status == state::ConnStatus::connected()) stop();
  return std::nullopt;
}

void LocalProxy::drop_system_proxy() {
  if (sysproxy_applied_) (void)seams_.proxy.restore(sysproxy_snapshot_);
  sysproxy_applied_ = false;
  if (seams_.proxy.restore_if_armed) seams_.proxy.restore_if_armed();
  listener_.reset();
}

}  // namespace app
