/*
 * Opens a TCP connection to a target through an upstream proxy: resolves the proxy's host, dials
 * its public addresses in turn, then runs the Negotiation over the socket. connect() does this
 * without a time limit, while with_read_timeout() runs the same connect_with() as a detached task
 * against a timer. The two sides of that race share one Attempt and meet through its result, its
 * abandoned flag and its timer. Success yields the connected socket, with the proxy's reply
 * already consumed.
 */
#include "socks5/socks5_client.h"

#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "messages/proxy_addr.h"
#include "socks5/drive.h"
#include "runtime/use_tuple.h"

namespace socks5 {
namespace {

using runtime::use_tuple;

// Converts an Asio address for the checks in messages. An IPv4 address fills just the first four
// octets, so readers must look at is_v6.
messages::IpLiteral literal_of(const asio::ip::address& a) {
  messages::IpLiteral ip;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), ip.octets.begin());
  } else {
    ip.is_v6 = true;
    auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), ip.octets.begin());
  }
  return ip;
}

// Everything one attempt owns, shared between the attempt's task and the
// deadline that may abandon it. The attempt checks `abandoned` after every
// wait that closing the socket cannot cut short (the resolver's thread).
struct Attempt {
  explicit Attempt(const asio::any_io_executor& ex) : resolver(ex), socket(ex), bell(ex) {}

  // The flag is set before the pending work is cancelled, so the task finds it set when it wakes.
  // Errors from close() are dropped, as the attempt is being given up anyway.
  void abandon() {
    abandoned = true;
    resolver.cancel();
    std::error_code ignored;
    socket.close(ignored);
  }

  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer bell;  // the deadline; cancelled early by a finished attempt
  bool abandoned = false;
  // Empty until the attempt ends; this is how the waiting side tells a finished attempt from an
  // expired deadline.
  std::optional<tl::expected<tcp::socket, Socks5Error>> result;
};

Socks5Error aborted() { return io_error(asio::error::operation_aborted); }

asio::awaitable<tl::expected<std::vector<tcp::endpoint>, Socks5Error>> resolve_with(tcp::resolver& resolver,
                                                                                    std::string_view raw_host,
                                                                                    std::uint16_t port) {
  std::string_view host = messages::trim_unicode_space(raw_host);
  // Brackets are stripped only for the literal test, so a bracketed IPv6 address is recognised. A
  // name that is no literal goes to the resolver with its brackets untouched.
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (auto ip = messages::parse_ip_literal(bare)) {
    // Already a socket address: no lookup.
    asio::ip::address a;
    if (ip->is_v6) {
      asio::ip::address_v6::bytes_type b;
      std::copy(ip->octets.begin(), ip->octets.end(), b.begin());
      a = asio::ip::address_v6(b);
    } else {
      asio::ip::address_v4::bytes_type b;
      // Only the first four octets belong to an IPv4 address.
      std::copy(ip->octets.begin(), ip->octets.begin() + 4, b.begin());
      a = asio::ip::address_v4(b);
    }
    co_return std::vector<tcp::endpoint>{tcp::endpoint(a, port)};
  }
  // The port is passed as digits, and numeric_service keeps the resolver from looking it up as a
  // service name.
  auto [ec, results] = co_await resolver.async_resolve(std::string(host), std::to_string(port),
                                                       tcp::resolver::numeric_service, use_tuple);
  if (ec) co_return tl::unexpected(io_error(ec));
  std::vector<tcp::endpoint> eps;
  // The resolver's order is kept and becomes the dialling order.
  for (const auto& r : results) eps.push_back(r.endpoint());
  co_return eps;
}

asio::awaitable<tl::expected<tcp::socket, Socks5Error>> connect_with(Attempt& att, const UpstreamProxy& up,
                                                                     const std::string& host, std::uint16_t port) {
  auto eps = co_await resolve_with(att.resolver, up.host, up.port);
  // The deadline may have passed during the lookup; without this check the task would go on to
  // dial for a caller that has already been answered.
  if (att.abandoned) co_return tl::unexpected(aborted());
  if (!eps) co_return tl::unexpected(eps.error());

  Connector connect_one = [&att](const tcp::endpoint& ep) -> asio::awaitable<std::error_code> {
    std::error_code ignored;
    // A failed connect leaves the socket open. Closing it lets async_connect open it again for the
    // next endpoint's protocol, so an IPv6 address can follow an IPv4 one.
    att.socket.close(ignored);
    // async_connect would reopen a socket that abandon() has closed, so the flag must be tested
    // before each try.
    if (att.abandoned) co_return asio::error::operation_aborted;
    auto [ec] = co_await att.socket.async_connect(ep, use_tuple);
    co_return ec;
  };
  auto ep = co_await dial_first_public(*eps, connect_one);
  if (!ep) co_return tl::unexpected(ep.error());

  std::error_code ignored;
  att.socket.set_option(tcp::no_delay(true), ignored);  // a failure here costs only latency

  Negotiation n(up, host, port);
  // drive() works on references; the socket and the negotiation both live in this coroutine until
  // it returns.
  auto done = co_await drive(att.socket, n);
  if (!done) co_return tl::unexpected(done.error());
  co_return std::move(att.socket);
}

}  // namespace

// Tries the endpoints in order and returns the first that connects. On failure the error of the
// last endpoint stands: a private address followed by a refused public one reports the refusal,
// and the reverse order reports the private network.
asio::awaitable<tl::expected<tcp::endpoint, Socks5Error>> dial_first_public(const std::vector<tcp::endpoint>& eps,
                                                                           const Connector& connect_one) {
  std::optional<Socks5Error> last;
  for (const auto& ep : eps) {
    const auto ip = literal_of(ep.address());
    // The check is on the resolved address that is about to be dialled, so a host name leading to
    // a private network is caught as well as a literal.
    if (messages::is_non_public_ip(ip)) {
      last = Socks5Error{Socks5Error::Kind::PermissionDenied,
                         fmt::format(fmt::runtime(texts::kPrivateNetwork), messages::ip_literal_text(ip))};
      continue;
    }
    std::error_code ec = co_await connect_one(ep);
    if (!ec) co_return ep;
    last = io_error(ec);
  }
  // No error was recorded, which means the endpoint list was empty.
  if (!last) co_return tl::unexpected(Socks5Error{Socks5Error::Kind::NotFound, texts::kNotResolved});
  co_return tl::unexpected(std::move(*last));
}

asio::awaitable<tl::expected<std::vector<tcp::endpoint>, Socks5Error>> resolve_upstream(const std::string& host,
                                                                                       std::uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  co_return co_await resolve_with(resolver, host, port);
}

asio::awaitable<tl::expected<tcp::socket, Socks5Error>> connect(const UpstreamProxy& upstream, std::string host,
                                                                std::uint16_t port) {
  // No deadline shares this attempt, so it can live in the coroutine itself instead of behind a
  // shared_ptr.
  Attempt att(co_await asio::this_coro::executor);
  co_return co_await connect_with(att, upstream, host, port);
}

Socks5Error timed_out_error(std::chrono::milliseconds limit) {
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 1 ms gives 1 rather than 0.
  const auto secs = (limit.count() + 999) / 1000;
  return Socks5Error{Socks5Error::Kind::TimedOut, fmt::format(fmt::runtime(texts::kTimedOut), secs)};
}

asio::awaitable<tl::expected<tcp::socket, Socks5Error>> with_read_timeout(const UpstreamProxy& upstream,
                                                                          std::string host, std::uint16_t port,
                                                                          std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  // Shared because the detached task can outlive this call once the deadline has passed; the last
  // holder frees it.
  auto att = std::make_shared<Attempt>(ex);
  // One limit covers the lookup, all connection tries and the negotiation together.
  att->bell.expires_after(limit);
  asio::co_spawn(
      ex,
      [att, up = upstream, host = std::move(host), port]() -> asio::awaitable<void> {
        auto r = co_await connect_with(*att, up, host, port);
        // A socket that connected too late is destroyed with `r`, which closes it.
        if (att->abandoned) co_return;  // too late: the caller has its answer
        // Stored before the timer is cancelled, so the result is in place when the waiting side
        // wakes.
        att->result = std::move(r);
        att->bell.cancel();
      },
      asio::detached);
  // The attempt may already have finished inside co_spawn (a refusal before
  // any I/O), in which case its cancel found no waiter.
  if (!att->result) co_await att->bell.async_wait(use_tuple);
  // The result decides, not how the wait ended: an attempt that finished just as the timer fired
  // still counts as a success or failure of its own.
  if (att->result) co_return std::move(*att->result);
  // Stops the pending lookup and closes the socket, so the task runs into an error or the flag and
  // ends by itself.
  att->abandon();
  co_return tl::unexpected(timed_out_error(limit));
}

}  // namespace socks5
