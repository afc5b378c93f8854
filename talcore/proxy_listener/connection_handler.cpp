// One accepted connection of the local proxy: SOCKS5 (first byte 0x05) or
// an HTTP proxy request, a refusal or a failure reply, or a tunnel through
// the channel's upstream relayed until either side ends or the upstream is
// switched. There is no keep-alive: one proxy request per connection.

#include <array>
#include <limits>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "messages/proxy_addr.h"
#include "proxy_listener/http_request.h"
#include "proxy_listener/listener_internal.h"
#include "proxy_listener/log_text.h"
#include "proxy_listener/proxy_texts.h"
#include "proxy_listener/target_check.h"
#include "socks5/socks5_client.h"
#include "state/shared/lossy_utf8.h"
#include "runtime/use_tuple.h"

namespace proxy_listener {
namespace {

using namespace asio::experimental::awaitable_operators;
using runtime::use_tuple;
using Clock = std::chrono::steady_clock;

// The three reply codes this server sends besides success.
constexpr std::uint8_t kRepSucceeded = 0x00;
constexpr std::uint8_t kRepNotAllowed = 0x02;
constexpr std::uint8_t kRepRefused = 0x05;
constexpr std::uint8_t kRepCommand = 0x07;
constexpr std::uint8_t kRepAddressType = 0x08;

struct Conn {
  tcp::socket client;
  std::shared_ptr<ProxyListenerShared> shared;
  UpstreamProxy upstream;                                 // this connection's copy
  std::unique_ptr<UpstreamEpoch::Subscription> epoch;     // taken before anything is read
  std::shared_ptr<ProxyStats> stats;
  Clock::time_point request_deadline;  // end of the HTTP head or of the SOCKS5 request
};

// The per-read limit, cut short by the connection's overall request deadline.
std::chrono::milliseconds read_limit(const Conn& c) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(c.request_deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
  return std::min(c.shared->options.first_byte_limit, left);
}

// One read from the client with a limit; a read that loses to the timer is
// cancelled, and the connection ends right after, so nothing it might have
// taken is missed.
asio::awaitable<std::pair<std::error_code, std::size_t>> receive_within(tcp::socket& s, asio::mutable_buffer b,
                                                                        tcp::socket::message_flags flags,
                                                                        std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(limit);
  auto r = co_await (s.async_receive(b, flags, use_tuple) || t.async_wait(use_tuple));
  if (r.index() == 0) {
    auto [ec, n] = std::get<0>(r);
    co_return std::pair{ec, n};
  }
  co_return std::pair{std::error_code(asio::error::timed_out), std::size_t{0}};
}

asio::awaitable<std::error_code> write_all(tcp::socket& s, asio::const_buffer b) {
  auto [ec, n] = co_await asio::async_write(s, b, use_tuple);
  co_return ec;
}

// Exactly n bytes from the client within the limit. Every read of the
// SOCKS5 negotiation runs under the first-byte limit, cut short by the
// request deadline: a local program that sends a greeting and stops, or
// trickles it byte by byte, must not hold its connection (and its task)
// for ever.
asio::awaitable<bool> read_exact_within(tcp::socket& s, std::uint8_t* p, std::size_t n,
                                        std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(limit);
  auto r = co_await (asio::async_read(s, asio::buffer(p, n), use_tuple) || t.async_wait(use_tuple));
  if (r.index() != 0) co_return false;
  auto [ec, got] = std::get<0>(r);
  co_return !ec;
}

void shutdown_send(tcp::socket& s) {
  std::error_code ignored;
  s.shutdown(tcp::socket::shutdown_send, ignored);
}

// Where a target name leads by this machine's resolver, within the dial
// limit; an empty list when it does not resolve here (the upstream may well
// know names this machine does not).
asio::awaitable<std::vector<asio::ip::address>> resolve_target_name(Conn& c, const std::string& host) {
  const auto& opts = c.shared->options;
  if (opts.resolve) co_return co_await opts.resolve->resolve(host);
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer t(ex);
  t.expires_after(opts.dial_limit);
  auto r = co_await (resolver.async_resolve(host, "0", tcp::resolver::numeric_service, use_tuple) ||
                     t.async_wait(use_tuple));
  std::vector<asio::ip::address> out;
  if (r.index() != 0) co_return out;
  auto [ec, results] = std::get<0>(r);
  if (ec) co_return out;
  for (const auto& e : results) out.push_back(e.endpoint().address());
  co_return out;
}

// A name that passed the text checks may still lead home: "nas.example"
// kept in the hosts file or given by the router's DNS as 192.168.1.5. Every
// address it resolves to here is judged as if the program had written that
// address, before the upstream hears of the name. The upstream resolves the
// name again on its side; this only keeps the proxy from being the way to
// what this machine would reach under that name.
asio::awaitable<std::optional<std::string_view>> resolved_target_refusal(Conn& c, const std::string& host) {
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (messages::parse_ip_literal(bare)) co_return std::nullopt;  // judged as written already
  for (const auto& a : co_await resolve_target_name(c, host)) {
    const auto as_literal = a.is_v6() && a.to_v6().is_v4_mapped()
                                ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                : a.to_string();
    if (is_local_target(as_literal)) co_return texts::kLocalNetwork;
  }
  co_return std::nullopt;
}

// The target refusal of the text and address rules, then of the resolved
// addresses.
asio::awaitable<std::optional<std::string_view>> target_refusal(Conn& c, const std::string& host) {
  if (auto refusal = is_local_target(host)) co_return refusal;
  co_return co_await resolved_target_refusal(c, host);
}

asio::awaitable<DialResult> dial(Conn& c, const std::string& host, std::uint16_t port) {
  const auto& opts = c.shared->options;
  if (opts.dial) co_return co_await opts.dial->dial(c.upstream, host, port);
  co_return co_await socks5::with_read_timeout(c.upstream, host, port, opts.dial_limit);
}

// ------------------------------------------------------------------ relay

struct RelayState {
  RelayState(tcp::socket c, tcp::socket u, const asio::any_io_executor& ex)
      : client(std::move(c)), upstream(std::move(u)), bell(ex) {
    bell.expires_at(asio::steady_timer::time_point::max());
  }
  void ring() { bell.cancel(); }

  tcp::socket client;
  tcp::socket upstream;
  asio::steady_timer bell;  // doorbell of the waiting relay
  int directions_done = 0;
  bool failed = false;
  bool cut = false;  // the upstream was switched
  std::uint64_t up = 0, down = 0;
};

constexpr std::size_t kRelayBuffer = 8192;

asio::awaitable<void> copy_direction(std::shared_ptr<RelayState> st, tcp::socket& from, tcp::socket& to,
                                     std::uint64_t& count) {
  std::array<std::uint8_t, kRelayBuffer> buf;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), use_tuple);
    if (ec == asio::error::eof) {
      shutdown_send(to);
      ++st->directions_done;
      st->ring();
      co_return;
    }
    if (ec) {
      st->failed = true;
      st->ring();
      co_return;
    }
    auto [wec, put] = co_await asio::async_write(to, asio::buffer(buf.data(), n), use_tuple);
    if (wec) {
      st->failed = true;
      st->ring();
      co_return;
    }
    count += n;
  }
}

asio::awaitable<void> relay(tcp::socket client, tcp::socket upstream, UpstreamEpoch::Subscription& epoch,
                            ProxyStats& stats, std::shared_ptr<RuntimeGate> gate) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<RelayState>(std::move(client), std::move(upstream), ex);
  std::weak_ptr<RelayState> weak = st;
  epoch.set_waker([gate, weak] {
    gate->post([weak] {
      if (auto s = weak.lock()) {
        s->cut = true;
        s->ring();
      }
    });
  });
  // A switch while this connection was still being set up counts too: the
  // subscription dates from the connection's start.
  if (epoch.changed()) st->cut = true;

  asio::co_spawn(ex, copy_direction(st, st->client, st->upstream, st->up), asio::detached);
  asio::co_spawn(ex, copy_direction(st, st->upstream, st->client, st->down), asio::detached);
  while (!st->failed && !st->cut && st->directions_done < 2) co_await st->bell.async_wait(use_tuple);
  epoch.set_waker(nullptr);

  const bool finished = st->directions_done == 2 && !st->failed;
  shutdown_send(st->client);
  shutdown_send(st->upstream);
  if (finished) {
    stats.bytes_up += st->up;
    stats.bytes_down += st->down;
  }
  std::error_code ignored;
  st->client.close(ignored);
  st->upstream.close(ignored);
}

// ------------------------------------------------------------------ refusals

asio::awaitable<void> forbid_local_target(tcp::socket& client, std::string_view kind, const std::string& host,
                                          std::uint16_t port, std::string_view refusal, ProxyListenerShared& shared) {
  ++shared.stats->local_refused;
  if (shared.stats->log_allowed())
    shared.log(fmt::format(fmt::runtime(texts::kHttpLocal), kind, escape_control(host), port, refusal));
  const std::string head = fmt::format(fmt::runtime(texts::kReply403Head), texts::kForbiddenBody.size());
  co_await write_all(client, asio::buffer(head));  // the body goes out even when this failed
  co_await write_all(client, asio::buffer(texts::kForbiddenBody));
  shutdown_send(client);
}

// ------------------------------------------------------------------ SOCKS5 server

asio::awaitable<void> serve_socks5(Conn& c) {
  auto& s = c.client;
  auto read_exact = [&s, &c](std::uint8_t* p, std::size_t n) { return read_exact_within(s, p, n, read_limit(c)); };
  std::array<std::uint8_t, 256> b{};
  if (!co_await read_exact(b.data(), 2) || b[0] != 0x05) co_return;
  if (b[1] > 0 && !co_await read_exact(b.data(), b[1])) co_return;
  static constexpr std::array<std::uint8_t, 2> kNoAuth{0x05, 0x00};
  if (co_await write_all(s, asio::buffer(kNoAuth))) co_return;

  if (!co_await read_exact(b.data(), 4) || b[0] != 0x05) co_return;
  auto reply = [&](std::uint8_t rep) -> asio::awaitable<std::error_code> {
    const auto r = socks_reply(rep);
    co_return co_await write_all(s, asio::buffer(r));
  };
  if (b[1] != 0x01) {
    co_await reply(kRepCommand);
    co_return;
  }
  std::string host;
  switch (b[3]) {
    case 0x01: {
      if (!co_await read_exact(b.data(), 4)) co_return;
      messages::IpLiteral ip;
      std::copy(b.begin(), b.begin() + 4, ip.octets.begin());
      host = messages::ip_literal_text(ip);
      break;
    }
    case 0x03: {
      if (!co_await read_exact(b.data(), 1)) co_return;
      const std::size_t len = b[0];
      if (len > 0 && !co_await read_exact(b.data(), len)) co_return;
      host = state::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), len));
      break;
    }
    case 0x04: {
      if (!co_await read_exact(b.data(), 16)) co_return;
      messages::IpLiteral ip;
      ip.is_v6 = true;
      std::copy(b.begin(), b.begin() + 16, ip.octets.begin());
      host = messages::ip_literal_text(ip);
      break;
    }
    default:
      co_await reply(kRepAddressType);
      co_return;
  }
  if (!co_await read_exact(b.data(), 2)) co_return;
  const auto port = static_cast<std::uint16_t>((b[0] << 8) | b[1]);

  auto& stats = *c.stats;
  if (auto refusal = co_await target_refusal(c, host)) {
    ++stats.local_refused;
    if (stats.log_allowed())
      c.shared->log(fmt::format(fmt::runtime(texts::kSocksLocal), escape_control(host), port, *refusal));
    co_await reply(kRepNotAllowed);
    co_return;
  }
  auto up = co_await dial(c, host, port);
  if (!up) {
    ++stats.failed;
    if (stats.log_allowed())
      c.shared->log(fmt::format(fmt::runtime(texts::kSocksDialFailed), escape_control(host), port, up.error().text));
    co_await reply(kRepRefused);
    co_return;
  }
  if (co_await reply(kRepSucceeded)) co_return;
  ++stats.opened;
  co_await relay(std::move(c.client), std::move(*up), *c.epoch, stats, c.shared->gate);
}

// ------------------------------------------------------------------ HTTP proxy

asio::awaitable<void> serve_http(Conn& c) {
  auto& s = c.client;
  HeadCollector collector;
  std::array<char, kHeadChunk> chunk;
  for (;;) {
    auto [ec, n] = co_await receive_within(s, asio::buffer(chunk), 0, read_limit(c));
    if (ec || n == 0) co_return;
    auto state = collector.add(std::string_view(chunk.data(), n));
    if (state == HeadCollector::State::TooLong) co_return;
    if (state == HeadCollector::State::Complete) break;
  }
  const std::string head = state::to_valid_utf8(collector.head());
  const std::string early(collector.rest());
  const RequestLine line = parse_request_line(head);
  auto& stats = *c.stats;

  switch (classify(line)) {
    case Dispatch::Pac: {
      const std::string reply = pac_reply(pac_script(*c.shared));
      if (co_await write_all(s, asio::buffer(reply))) co_return;
      shutdown_send(s);
      ++stats.pac_served;
      co_return;
    }
    case Dispatch::NotFound:
      co_await write_all(s, asio::buffer(texts::kReply404));
      co_return;
    case Dispatch::BadRequest:
      co_await write_all(s, asio::buffer(texts::kReply400));
      co_return;
    case Dispatch::Tunnel: {
      const HostPort hp = split_host_port(line.target, 443);
      if (auto refusal = co_await target_refusal(c, hp.host)) {
        co_await forbid_local_target(s, "CONNECT", hp.host, hp.port, *refusal, *c.shared);
        co_return;
      }
      auto up = co_await dial(c, hp.host, hp.port);
      if (!up) {
        ++stats.failed;
        if (stats.log_allowed())
          c.shared->log(fmt::format(fmt::runtime(texts::kConnectDialFailed), escape_control(hp.host), hp.port,
                                    up.error().text));
        co_await write_all(s, asio::buffer(texts::kReply502));
        co_return;
      }
      if (co_await write_all(s, asio::buffer(texts::kReplyTunnel))) co_return;
      ++stats.opened;
      if (!early.empty() && co_await write_all(*up, asio::buffer(early))) co_return;
      co_await relay(std::move(s), std::move(*up), *c.epoch, stats, c.shared->gate);
      co_return;
    }
    case Dispatch::Forward: {
      const ForwardTarget t = split_http_target(line.target);
      const HostPort& hp = t.host_port;
      if (auto refusal = co_await target_refusal(c, hp.host)) {
        co_await forbid_local_target(s, "HTTP", hp.host, hp.port, *refusal, *c.shared);
        co_return;
      }
      const std::string new_head = rewrite_request_head(head, line.method, t.path, line.version);
      auto up = co_await dial(c, hp.host, hp.port);
      if (!up) {
        ++stats.failed;
        if (stats.log_allowed())
          c.shared->log(fmt::format(fmt::runtime(texts::kHttpDialFailed), escape_control(hp.host), hp.port,
                                    up.error().text));
        co_await write_all(s, asio::buffer(texts::kReply502));
        co_return;
      }
      if (co_await write_all(*up, asio::buffer(new_head))) co_return;
      if (!early.empty() && co_await write_all(*up, asio::buffer(early))) co_return;
      ++stats.opened;
      co_await relay(std::move(s), std::move(*up), *c.epoch, stats, c.shared->gate);
      co_return;
    }
  }
}

asio::awaitable<void> handle_connection(Conn& c) {
  std::error_code ignored;
  c.client.set_option(tcp::no_delay(true), ignored);
  std::uint8_t first = 0;
  auto [ec, n] = co_await receive_within(c.client, asio::buffer(&first, 1), tcp::socket::message_peek, read_limit(c));
  if (ec || n == 0) co_return;
  if (first == 0x05) {
    co_await serve_socks5(c);
  } else {
    co_await serve_http(c);
  }
}

}  // namespace

asio::awaitable<void> connection_task(tcp::socket client, std::shared_ptr<ProxyListenerShared> shared) {
  Conn c{std::move(client), shared, current_upstream(*shared), shared->upstream_epoch.subscribe(), shared->stats,
         Clock::now() + shared->options.request_limit};
  co_await handle_connection(c);
}

}  // namespace proxy_listener
