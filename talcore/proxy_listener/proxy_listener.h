#pragma once
// The local proxy on 127.0.0.1: one port for SOCKS5 and HTTP proxy requests
// from the programs of this PC, every target reached through the channel's
// upstream, and the auto-configuration script at "/proxy.pac".
//
// Thread contract: start(), switch_upstream() and update_domains() run on
// the caller's (UI) thread; each listener serves its connections on its own
// thread "vx-proxy-listener" with a single-threaded runtime. The caller
// reaches a listener only through its handle; releasing the handle stops it
// (noticed within about 300 ms; open tunnels close with the runtime).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "proxy_listener/proxy_stats.h"
#include "proxy_listener/upstream_epoch.h"
#include "socks5/upstream_proxy.h"

namespace proxy_listener {

using socks5::UpstreamProxy;

inline constexpr std::uint16_t kPreferredPort = 1080;
inline constexpr int kBindTries = 3;
inline constexpr std::chrono::milliseconds kBindRetryPause{150};
inline constexpr std::chrono::milliseconds kLoopTurn{300};  // stop-flag polling, pause after a failed accept
inline constexpr std::chrono::seconds kFirstByteLimit{15};  // peek, each read of an HTTP head or of the SOCKS5 negotiation
// The whole of it, from the connection's start to the end of the HTTP head
// or of the SOCKS5 request: a program that trickles a byte now and then
// within each read's limit is closed here all the same.
inline constexpr std::chrono::seconds kRequestLimit{20};
inline constexpr char kThreadName[] = "vx-proxy-listener";

struct DialOverride;  // tests: stands in for the upstream client (proxy_listener/listener_internal.h)
struct ResolveOverride;  // tests: stands in for the system resolver of target names (same header)
class RuntimeGate;    // lets other threads post to a listener's runtime while it exists

// Seams for tests; the defaults are the production behaviour.
struct ListenerOptions {
  std::chrono::milliseconds first_byte_limit = kFirstByteLimit;
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::chrono::milliseconds dial_limit = std::chrono::seconds(10);
  // Where "[proxy]" lines go; clientlog::append_line when empty.
  std::function<void(std::string_view)> log;
  std::shared_ptr<DialOverride> dial;
  std::shared_ptr<ResolveOverride> resolve;
};

// Signalled when a listener's thread has dismantled its runtime.
class ListenerLife {
 public:
  void mark_ended();
  bool wait_ended(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// One per listener; shared by the handle, the listener thread and its tasks.
struct ProxyListenerShared {
  UpstreamEpoch upstream_epoch;
  std::shared_ptr<ProxyStats> stats = std::make_shared<ProxyStats>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> generation{0};
  std::mutex upstream_mutex;  // never held together with domains_mutex
  UpstreamProxy upstream;
  std::mutex domains_mutex;
  std::vector<std::string> domains;  // normalised
  std::uint16_t port = 0;
  ListenerOptions options;
  std::shared_ptr<RuntimeGate> gate;
  std::shared_ptr<ListenerLife> life = std::make_shared<ListenerLife>();

  void log(std::string_view line) const;
};

class ProxyListenerHandle {
 public:
  ProxyListenerHandle(std::shared_ptr<ProxyListenerShared> shared);
  ProxyListenerHandle(ProxyListenerHandle&&) noexcept = default;
  ProxyListenerHandle& operator=(ProxyListenerHandle&& other) noexcept;
  ProxyListenerHandle(const ProxyListenerHandle&) = delete;
  ProxyListenerHandle& operator=(const ProxyListenerHandle&) = delete;
  // Sets the stop flag, then gives up its shares.
  ~ProxyListenerHandle();

  std::uint16_t port() const { return port_; }
  std::uint64_t generation() const { return shared_->generation.load(); }
  const std::shared_ptr<ProxyStats>& stats() const { return stats_; }
  const std::shared_ptr<ProxyListenerShared>& shared() const { return shared_; }
  // Kept by a caller that wants to wait for the thread's end after release.
  std::shared_ptr<ListenerLife> life() const { return shared_->life; }

 private:
  void release();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<ProxyStats> stats_;
  std::shared_ptr<ProxyListenerShared> shared_;
  std::uint16_t port_ = 0;
};

struct ListenerError {
  enum class Code : std::uint8_t { InvalidInput, System };
  Code code;
  std::string text;  // the proxy-address refusal, or the system's error
};

// Validates the upstream host, binds 127.0.0.1 (the preferred port, tried
// three times 150 ms apart, else a port the system picks; 0 picks at once),
// takes a new generation and starts the listener thread.
tl::expected<ProxyListenerHandle, ListenerError> start(UpstreamProxy upstream, std::uint16_t preferred_port,
                                                       std::vector<std::string> domains,
                                                       ListenerOptions options = {});

// A copy of the current upstream, taken under its lock.
UpstreamProxy current_upstream(ProxyListenerShared& shared);

// "host:port (логин «…»)" or "host:port (без логина)"; kind-1 upstreams say
// "HTTP CONNECT" in the brackets too. Never the password.
std::string describe_upstream(const UpstreamProxy& upstream);

// Replaces the upstream and cuts the tunnels over the old one; false (and
// nothing changed) for a refused host or an identical upstream.
bool switch_upstream(const ProxyListenerHandle& handle, UpstreamProxy upstream);

// Replaces the domain list and takes a new generation; false when the list
// normalises to the current one.
bool update_domains(const ProxyListenerHandle& handle, std::vector<std::string> domains);

// The script as served now.
std::string pac_script(ProxyListenerShared& shared);

// The process-wide generation counter: the next value (1 first).
std::uint64_t next_generation();

}  // namespace proxy_listener
