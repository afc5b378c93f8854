#pragma once
// The listener's runtime side: the tasks on the "vx-proxy-listener" thread.
// Includes Asio: for the local proxy's .cpp files and their tests only.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include "proxy_listener/proxy_listener.h"
#include "socks5/socks5_error.h"

namespace proxy_listener {

using asio::ip::tcp;

using DialResult = tl::expected<tcp::socket, socks5::Socks5Error>;

// Replaces socks5::with_read_timeout for every dial of a listener.
struct DialOverride {
  std::function<asio::awaitable<DialResult>(const UpstreamProxy&, std::string host, std::uint16_t port)> dial;
};

// Replaces the system resolver that a listener asks, before any dial, where a
// target name leads; an empty list stands for "not resolved here".
struct ResolveOverride {
  std::function<asio::awaitable<std::vector<asio::ip::address>>(std::string host)> resolve;
};

// Lets another thread (the UI thread switching the upstream) post work to a
// listener's runtime, and drops such posts once the runtime is going away.
class RuntimeGate {
 public:
  void open(asio::io_context* ctx);
  void close();
  void post(std::function<void()> fn);

 private:
  std::mutex mutex_;
  asio::io_context* ctx_ = nullptr;
};

// Body of the listener thread: builds the runtime, runs the accept loop to
// its end, then dismantles the runtime (dropping every task left on it).
void thread_main(int listen_fd, std::shared_ptr<ProxyListenerShared> shared);

// Accepts until the stop flag is found set.
asio::awaitable<void> accept_loop(int listen_fd, std::shared_ptr<ProxyListenerShared> shared);

// Every 30 s: a summary line when something happened, "трафика нет" after
// five quiet minutes.
asio::awaitable<void> status_task(std::shared_ptr<ProxyListenerShared> shared);

// One accepted connection: SOCKS5 or HTTP by its first byte; errors end it
// silently.
asio::awaitable<void> connection_task(tcp::socket client, std::shared_ptr<ProxyListenerShared> shared);

}  // namespace proxy_listener
