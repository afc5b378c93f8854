/*
 * Fills a ProxyBackend with calls to the real listener and the system proxy settings, reducing
 * their errors to plain text. A started listener's handle moves into a RealListener, which the
 * caller owns and drives through LocalListener. keep_system_proxy_in_memory works on an already
 * filled backend: it swaps the settings calls for ones on an in-memory snapshot and leaves start
 * and strip_dead_leftovers as they were.
 */
#include "app/proxy_backend.h"

#include "proxy_listener/proxy_listener.h"
#include "registry.h"
#include "sysproxy/sysproxy.h"

namespace app {

namespace {

class RealListener final : public LocalListener {
 public:
  explicit RealListener(proxy_listener::ProxyListenerHandle h) : handle_(std::move(h)) {}
  std::uint16_t port() const override { return handle_.port(); }
  std::uint64_t generation() const override { return handle_.generation(); }
  proxy_listener::StatsCounters stats() const override { return handle_.stats()->snapshot(); }
  bool switch_upstream(socks5::UpstreamProxy upstream) override {
    return proxy_listener::switch_upstream(handle_, std::move(upstream));
  }
  bool update_domains(std::vector<std::string> domains) override {
    return proxy_listener::update_domains(handle_, std::move(domains));
  }

 private:
  proxy_listener::ProxyListenerHandle handle_;
};

tl::expected<void, std::string> text_error(tl::expected<void, platform::PlatformError> r) {
  if (!r) return tl::unexpected(r.error().text);
  return {};
}

}  // namespace

ProxyBackend system_proxy_backend() {
  ProxyBackend b;
  b.start = [](socks5::UpstreamProxy upstream, std::uint16_t port,
               std::vector<std::string> domains) -> tl::expected<std::unique_ptr<LocalListener>, std::string> {
    auto h = proxy_listener::start(std::move(upstream), port, std::move(domains));
    if (!h) return tl::unexpected(h.error().text);
    return std::make_unique<RealListener>(std::move(*h));
  };
  b.read_settings = [] { return sysproxy::read_settings(); };
  b.strip_dead_leftovers = [](sysproxy::ProxySnapshot s) { return sysproxy::strip_dead_leftovers(std::move(s)); };
  b.point_to_pac = [](const std::string& url) { return text_error(sysproxy::point_to_pac(url)); };
  b.restore = [](const sysproxy::ProxySnapshot& s) { return text_error(sysproxy::restore(s)); };
  b.restore_if_armed = [] { sysproxy::restore_if_armed(); };
  b.desktop_settings = platform::desktop_proxy_settings();
  return b;
}

void keep_system_proxy_in_memory(ProxyBackend& p, bool desktop) {
  // The lambdas share this snapshot through the pointer, so it lives as long as any of them,
  // copies of the backend included; a read before the first write gives a default ProxySnapshot.
  auto store = std::make_shared<sysproxy::ProxySnapshot>();
  p.read_settings = [store] { return *store; };
  p.point_to_pac = [store](const std::string& url) -> tl::expected<void, std::string> {
    // The other fields stay, so restoring a snapshot read earlier undoes this.
    store->auto_config_url = url;
    return {};
  };
  p.restore = [store](const sysproxy::ProxySnapshot& v) -> tl::expected<void, std::string> {
    *store = v;
    return {};
  };
  // Emptied too, since the real one would reach the process's sysproxy guard.
  p.restore_if_armed = [] {};
  p.desktop_settings = desktop;
}

}  // namespace app
