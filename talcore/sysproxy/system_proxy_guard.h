#pragma once
// Points the per-user system proxy at the local proxy's script and puts the
// previous values back: when the channel proxy is turned off, at exit, in a
// crash or panic, and before an update swaps the executable. A start after a
// kill removes this program's leftovers, but only dead ones (their port no
// longer answers), so a second running copy is never disturbed.
//
// Thread contract: point_to_pac() and restore() on the UI thread;
// restore_if_armed() on any thread (exit, the update installer);
// restore_if_armed_in_crash() on a failing thread. One lock covers the saved
// copy, the displacement record and every registry write, so a restore and
// a crash restore never interleave.
//
//   armed flag:  false --point_to_pac--> true --restore / restore_if_armed--> false
//   saved copy:  none  --first point--> set (further points keep it) --restores--> none

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform_error.h"
#include "registry.h"
#include "sysproxy/proxy_snapshot.h"

namespace sysproxy {

using platform::PlatformError;

struct GuardDeps {
  std::shared_ptr<platform::Registry> registry;
  // local_port_alive unless replaced.
  std::function<bool(std::uint16_t)> port_alive;
  // clientlog::append_line unless replaced.
  std::function<void(std::string_view)> log;
  // The service's second domain: a bypass list naming it (and ending in
  // "<local>") is this program's.
  std::string second_domain;
};

class SystemProxyGuard {
 public:
  explicit SystemProxyGuard(GuardDeps deps);

  // The four values; an unopenable key reads as the empty snapshot.
  ProxySnapshot read_settings();
  // Writes all four (an empty text deletes its value), announces the change
  // and logs the restore line.
  tl::expected<void, PlatformError> write_snapshot(const ProxySnapshot& s);
  // Saves the settings once (before the first pointing, dead leftovers
  // removed), arms the crash restore and points AutoConfigURL at the URL. A
  // live or foreign manual proxy stays beside the script.
  tl::expected<void, PlatformError> point_to_pac(std::string_view pac_url);
  // Disarms, forgets the saved copy and writes `s`.
  tl::expected<void, PlatformError> restore(const ProxySnapshot& s);
  // When armed: disarms and writes the saved copy; at most once per arming,
  // and nothing at all without a saved copy.
  void restore_if_armed();
  // The same for crash paths: when the lock is held (possibly by the thread
  // that is failing), skips instead of waiting; the next start's clean-up
  // then finds the dead leftover.
  void restore_if_armed_in_crash();
  // Removes dead leftovers of an earlier run; writes nothing when there are none.
  void cleanup_dead_proxy_at_start();
  // The snapshot without this program's dead PAC URL and dead manual proxy.
  ProxySnapshot strip_dead_leftovers(ProxySnapshot s);

  bool armed() const { return armed_.load(); }

 private:
  ProxySnapshot read_settings_locked();
  tl::expected<void, PlatformError> write_snapshot_locked(const ProxySnapshot& s);
  void announce();
  void take_and_write_saved_locked();

  GuardDeps deps_;
  std::atomic<bool> armed_{false};
  std::mutex lock_;
  std::optional<ProxySnapshot> saved_;
  std::optional<std::pair<std::string, std::string>> displaced_;  // foreign script, kept ProxyServer
};

}  // namespace sysproxy
