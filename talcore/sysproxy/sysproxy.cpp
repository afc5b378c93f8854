#include "sysproxy/sysproxy.h"

#include <atomic>

#include "registry.h"
#include "service_constants.h"
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"

namespace sysproxy {
namespace {

// Set once the guard exists, so the crash path can tell without creating it.
std::atomic<SystemProxyGuard*> g_guard{nullptr};

// This platform's registry in the program's data folder, written through
// the one atomic-replace helper (owner-only: it holds the user's proxy).
std::shared_ptr<platform::Registry> platform_registry() {
  platform::RegistryStore store;
  store.data_folder = [] { return state::data_dir(); };
  store.write_file = [](const std::filesystem::path& file, std::string_view bytes) -> tl::expected<void, std::string> {
    state::ReplaceOptions opts;
    opts.mode = 0600;
    auto r = state::replace_file_atomically(file, bytes, opts);
    if (!r) return tl::unexpected(r.error().text);
    return {};
  };
  return platform::make_registry(std::move(store));
}

}  // namespace

// Kept out of the registry: the guard restores the system's proxy setting
// when the process ends, so it is the process's one; tests build their own
// SystemProxyGuard with fake deps.
SystemProxyGuard& process_guard() {
  static SystemProxyGuard guard = [] {
    GuardDeps deps;
    deps.registry = platform_registry();
    deps.second_domain = std::string(service::kSecondDomain);
    return SystemProxyGuard(std::move(deps));
  }();
  g_guard.store(&guard);
  return guard;
}

ProxySnapshot read_settings() { return process_guard().read_settings(); }
tl::expected<void, PlatformError> write_snapshot(const ProxySnapshot& s) { return process_guard().write_snapshot(s); }
tl::expected<void, PlatformError> point_to_pac(std::string_view url) { return process_guard().point_to_pac(url); }
tl::expected<void, PlatformError> restore(const ProxySnapshot& s) { return process_guard().restore(s); }
void restore_if_armed() { process_guard().restore_if_armed(); }
void cleanup_dead_proxy_at_start() { process_guard().cleanup_dead_proxy_at_start(); }
ProxySnapshot strip_dead_leftovers(ProxySnapshot s) { return process_guard().strip_dead_leftovers(std::move(s)); }

void restore_if_armed_in_crash() {
  if (SystemProxyGuard* g = g_guard.load()) g->restore_if_armed_in_crash();
}

void drop_system_proxy(bool applied, const ProxySnapshot& snapshot,
                       std::optional<proxy_listener::ProxyListenerHandle>& local_proxy) {
  if (applied) (void)restore(snapshot);
  restore_if_armed();
  local_proxy.reset();  // sets its stop flag and gives up the handle
}

}  // namespace sysproxy
