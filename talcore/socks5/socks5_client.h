#pragma once
// The local proxy's way to every target: resolve the upstream, refuse its
// addresses inside private networks, connect, then the exchange of
// socks5/negotiation.h, all under one time limit. Runs as tasks on the
// listener's single-threaded runtime; keeps no shared state. Includes Asio:
// for the local proxy's .cpp files and their tests only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include "socks5/socks5_error.h"
#include "socks5/upstream_proxy.h"

namespace socks5 {

using asio::ip::tcp;

// The whole attempt (resolution, TCP connect and the exchange together).
inline constexpr std::chrono::seconds kAttemptLimit{10};

// Opens a connection to one endpoint; the policy's seam for tests.
using Connector = std::function<asio::awaitable<std::error_code>(const tcp::endpoint&)>;

// Tries the endpoints in order. A non-public one is refused without a
// connection attempt ("прокси {} ведёт во внутреннюю сеть — отказ"); a
// failed connect is remembered and the next endpoint tried. Ends with the
// endpoint connected, or the last remembered error, or "прокси не
// резолвится" for an empty list.
asio::awaitable<tl::expected<tcp::endpoint, Socks5Error>> dial_first_public(const std::vector<tcp::endpoint>& eps,
                                                                           const Connector& connect_one);

// The upstream's addresses: an IP literal (brackets allowed) directly, a
// name through the system resolver on Asio's resolver thread.
asio::awaitable<tl::expected<std::vector<tcp::endpoint>, Socks5Error>> resolve_upstream(const std::string& host,
                                                                                       std::uint16_t port);

// The socket with the tunnel to host:port open, positioned just after the
// upstream's reply.
asio::awaitable<tl::expected<tcp::socket, Socks5Error>> connect(const UpstreamProxy& upstream, std::string host,
                                                                std::uint16_t port);

// connect() under `limit` for the whole attempt; on expiry the attempt is
// abandoned (its socket closed) and the error is "прокси молчит дольше {} с".
asio::awaitable<tl::expected<tcp::socket, Socks5Error>> with_read_timeout(
    const UpstreamProxy& upstream, std::string host, std::uint16_t port,
    std::chrono::milliseconds limit = kAttemptLimit);

// "прокси молчит дольше {} с" with the limit in whole seconds (rounded up).
Socks5Error timed_out_error(std::chrono::milliseconds limit);

}  // namespace socks5
