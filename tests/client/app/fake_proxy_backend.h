#pragma once
// A local proxy backend on fakes: listeners that only count, and a system
// proxy store that records what was pointed and put back. The record is
// shared with the backend, so a test reads it after the App acted.

#include <memory>
#include <string>
#include <vector>

#include "app/proxy_backend.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_listener.h"

namespace testapp {

struct FakeProxyWorld {
  int starts = 0;   // listeners started
  int running = 0;  // listeners alive now
  std::uint16_t next_port = 1080;
  std::uint64_t generation = 0;
  proxy_listener::StatsCounters stats;  // what every fake listener reports
  // The system proxy: the store's values, and each call in order.
  sysproxy::ProxySnapshot settings{"corp.test:3128", "<local>", "", 1};
  int reads = 0;
  std::vector<std::string> pointed;  // PAC URLs
  std::vector<sysproxy::ProxySnapshot> restored;
  std::string point_error;  // non-empty: point_to_pac fails with it
};

class FakeListener final : public app::LocalListener {
 public:
  FakeListener(std::shared_ptr<FakeProxyWorld> w, socks5::UpstreamProxy up, std::vector<std::string> domains)
      : w_(std::move(w)), up_(std::move(up)), domains_(proxy_listener::normalize_domains(domains)) {
    ++w_->starts;
    ++w_->running;
    port_ = w_->next_port;
    gen_ = ++w_->generation;
  }
  ~FakeListener() override { --w_->running; }
  std::uint16_t port() const override { return port_; }
  std::uint64_t generation() const override { return gen_; }
  proxy_listener::StatsCounters stats() const override { return w_->stats; }
  bool switch_upstream(socks5::UpstreamProxy up) override {
    if (messages::validate_proxy_addr(up.host).has_value() == false) return false;
    if (up.host == up_.host && up.port == up_.port && up.login == up_.login && up.password == up_.password &&
        up.kind == up_.kind)
      return false;
    up_ = std::move(up);
    return true;
  }
  bool update_domains(std::vector<std::string> d) override {
    auto n = proxy_listener::normalize_domains(d);
    if (n == domains_) return false;
    domains_ = std::move(n);
    gen_ = ++w_->generation;
    return true;
  }
  const socks5::UpstreamProxy& upstream() const { return up_; }

 private:
  std::shared_ptr<FakeProxyWorld> w_;
  socks5::UpstreamProxy up_;
  std::vector<std::string> domains_;
  std::uint16_t port_ = 0;
  std::uint64_t gen_ = 0;
};

inline app::ProxyBackend fake_proxy_backend(const std::shared_ptr<FakeProxyWorld>& w) {
  app::ProxyBackend b;
  b.start = [w](socks5::UpstreamProxy up, std::uint16_t, std::vector<std::string> d)
      -> tl::expected<std::unique_ptr<app::LocalListener>, std::string> {
    if (auto refused = messages::validate_proxy_addr(up.host); !refused)
      return tl::unexpected(std::string(refused.error().text));
    return std::make_unique<FakeListener>(w, std::move(up), std::move(d));
  };
  b.read_settings = [w] {
    ++w->reads;
    return w->settings;
  };
  b.strip_dead_leftovers = [](sysproxy::ProxySnapshot s) { return s; };
  b.point_to_pac = [w](const std::string& url) -> tl::expected<void, std::string> {
    if (!w->point_error.empty()) return tl::unexpected(w->point_error);
    w->pointed.push_back(url);
    w->settings.auto_config_url = url;
    return {};
  };
  b.restore = [w](const sysproxy::ProxySnapshot& s) -> tl::expected<void, std::string> {
    w->restored.push_back(s);
    w->settings = s;
    return {};
  };
  b.restore_if_armed = [] {};
  return b;
}

}  // namespace testapp
