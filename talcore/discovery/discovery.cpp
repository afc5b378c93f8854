#include "discovery/discovery.h"

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "messages/codec.h"
#include "net/base/state_ops.h"

namespace discovery {

namespace {

using asio::ip::udp;

// The socket and the window's timer, shared with the timer's handler, which
// cancels the pending receive when the window closes. Everything runs on
// one strand.
struct Scan {
  explicit Scan(const asio::any_io_executor& ex) : socket(ex), timer(ex) {}
  udp::socket socket;
  asio::steady_timer timer;
};

// Bound loops: a flood of datagrams still ends with the window, and an error
// that repeats at once cannot spin for ever.
constexpr int kMaxReceives = 100'000;

asio::awaitable<std::vector<state::LanServer>> collect_on_strand(ScanTarget target) {
  std::vector<state::LanServer> found;
  auto ex = co_await asio::this_coro::executor;
  auto scan = std::make_shared<Scan>(ex);
  std::error_code ec;

  // 1. Bind: each address the bind text resolves to, the first that binds.
  udp::resolver resolver(ex);
  auto local = co_await resolver.async_resolve(target.bind_address, "0", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return found;
  bool bound = false;
  for (const auto& entry : local) {
    std::error_code e;
    scan->socket.open(entry.endpoint().protocol(), e);
    if (!e) scan->socket.bind(entry.endpoint(), e);
    if (!e) {
      bound = true;
      break;
    }
    scan->socket.close(e);
  }
  if (!bound) co_return found;

  // 2. Broadcast on; the probe.
  scan->socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) co_return found;
  auto probe = messages::encode_discovery_probe(messages::DiscoveryProbe{});
  if (!probe) co_return found;
  const auto to_address = asio::ip::make_address(target.probe_address, ec);
  if (!ec) {
    // The send's outcome does not matter: the window is waited either way.
    co_await scan->socket.async_send_to(asio::buffer(*probe), udp::endpoint(to_address, target.probe_port),
                                        asio::redirect_error(asio::use_awaitable, ec));
  }

  // 3. The window.
  const auto deadline = std::chrono::steady_clock::now() + target.window;
  scan->timer.expires_at(deadline);
  scan->timer.async_wait(asio::bind_executor(ex, [scan](std::error_code e) {
    if (e) return;  // cancelled after the loop ended
    std::error_code ignored;
    scan->socket.cancel(ignored);
  }));
  // One byte more than the buffer the protocol gives, so that a datagram
  // that does not fit shows as longer instead of being silently cut.
  std::array<std::uint8_t, kReceiveBuffer + 1> buf{};
  for (int i = 0; i < kMaxReceives; ++i) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    udp::endpoint from;
    const std::size_t n = co_await scan->socket.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) break;
    if (ec || n > kReceiveBuffer) continue;
    auto reply = messages::parse_discovery_datagram(messages::ByteView(buf.data(), n));
    if (!reply) continue;  // short, foreign magic, undecodable, or no reply inside
    asio::ip::address ip = from.address();
    if (ip.is_v6()) {
      auto v6 = ip.to_v6();
      v6.scope_id(0);
      ip = v6;
    }
    state::SocketAddress addr{ip.to_string(), reply->control_port};  // never the datagram's source port
    bool seen = false;
    for (const auto& s : found) seen = seen || s.from == addr;
    if (!seen) found.push_back(state::LanServer{std::move(*reply), std::move(addr)});
  }
  scan->timer.cancel();
  std::error_code ignored;
  scan->socket.close(ignored);
  co_return found;
}

}  // namespace

// GCC 12 destroys a by-value temporary that appears inside a co_await
// expression twice (a double free of its strings); every awaited call below
// therefore takes named values only.
asio::awaitable<std::vector<state::LanServer>> collect_replies(ScanTarget target) {
  auto ex = co_await asio::this_coro::executor;
  asio::awaitable<std::vector<state::LanServer>> scan = collect_on_strand(std::move(target));
  std::vector<state::LanServer> found = co_await asio::co_spawn(asio::make_strand(ex), std::move(scan), asio::use_awaitable);
  co_return found;
}

asio::awaitable<void> scan_lan_at(ScanTarget target, state::StateHandle s, state::RepaintHook hook) {
  auto found = co_await collect_replies(std::move(target));
  net::set_lan_servers(s, hook, std::move(found));
}

asio::awaitable<void> scan_lan(state::StateHandle s, state::RepaintHook hook) {
  ScanTarget target;
  co_await scan_lan_at(std::move(target), std::move(s), std::move(hook));
}

}  // namespace discovery
