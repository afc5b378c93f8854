#pragma once
// The process's system-proxy guard over this platform's registry (built by
// platform::make_registry over the data folder), and the free functions the
// rest of the program calls. Thread contract as in
// sysproxy/system_proxy_guard.h.

#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "proxy_listener/proxy_listener.h"
#include "sysproxy/system_proxy_guard.h"

namespace sysproxy {

// The process-wide guard, created on first use.
SystemProxyGuard& process_guard();

ProxySnapshot read_settings();
tl::expected<void, PlatformError> write_snapshot(const ProxySnapshot& s);
tl::expected<void, PlatformError> point_to_pac(std::string_view pac_url);
tl::expected<void, PlatformError> restore(const ProxySnapshot& s);
// Exit and the update installer.
void restore_if_armed();
// Unhandled-exception filter, vectored handler and panic hook: never waits
// for a lock, and does nothing when no guard was ever used.
void restore_if_armed_in_crash();
// Once at start-up, before the "[start]" line.
void cleanup_dead_proxy_at_start();
ProxySnapshot strip_dead_leftovers(ProxySnapshot s);

// The application's teardown step: restore what it applied, then any armed
// crash copy, then stop the local proxy.
void drop_system_proxy(bool applied, const ProxySnapshot& snapshot,
                       std::optional<proxy_listener::ProxyListenerHandle>& local_proxy);

}  // namespace sysproxy
