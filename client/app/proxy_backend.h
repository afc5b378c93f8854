#pragma once
// What the local proxy control reaches the outside through: the listener
// (start, re-target, its port, generation and counters) and the system
// proxy settings (read, strip this program's dead leftovers, point at the
// script, put back). The defaults are proxy_listener and sysproxy; a test
// replaces the whole backend with fakes before its first frame. GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "proxy_listener/proxy_stats.h"
#include "socks5/upstream_proxy.h"
#include "sysproxy/proxy_snapshot.h"

namespace app {

// One running listener; destroying it stops the listener.
class LocalListener {
 public:
  virtual ~LocalListener() = default;
  virtual std::uint16_t port() const = 0;
  virtual std::uint64_t generation() const = 0;
  virtual proxy_listener::StatsCounters stats() const = 0;
  // False when nothing changed (an identical upstream, or a refused host).
  virtual bool switch_upstream(socks5::UpstreamProxy upstream) = 0;
  // False when the list normalises to the current one; else a new generation.
  virtual bool update_domains(std::vector<std::string> domains) = 0;
};

struct ProxyBackend {
  // The failure is the text for the user (a refused host gives its refusal).
  std::function<tl::expected<std::unique_ptr<LocalListener>, std::string>(
      socks5::UpstreamProxy upstream, std::uint16_t preferred_port, std::vector<std::string> domains)>
      start;
  std::function<sysproxy::ProxySnapshot()> read_settings;
  std::function<sysproxy::ProxySnapshot(sysproxy::ProxySnapshot)> strip_dead_leftovers;
  std::function<tl::expected<void, std::string>(const std::string& pac_url)> point_to_pac;
  std::function<tl::expected<void, std::string>(const sysproxy::ProxySnapshot&)> restore;
  // The teardown's last word: any copy the crash guard still holds.
  std::function<void()> restore_if_armed;
  // Whether the settings written are the desktop's, which browsers follow
  // (false: only the program's own store).
  bool desktop_settings = false;
};

// proxy_listener::start and the process's sysproxy guard.
ProxyBackend system_proxy_backend();

// The system proxy settings kept in memory for this backend alone (read,
// pointed, restored): a picture or a benchmark that routes through a real
// listener never changes the settings of the machine it runs on. `desktop`
// is what the section says of them.
void keep_system_proxy_in_memory(ProxyBackend& proxy, bool desktop = true);

}  // namespace app
