#include "net/connection/connection.h"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "crypto/blob.h"
#include "messages/codec.h"
#include "messages/constants.h"
#include "net/connection/frame_io.h"
#include "net/connection/net_texts.h"
#include "net/connection/own_host.h"
#include "oserr/failure_text.h"
#include "service_constants.h"
#include "runtime/use_tuple.h"

namespace net {

namespace {
using runtime::use_tuple;

std::optional<crypto::Bytes32> parse_key_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  crypto::Bytes32 k{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return k;
}

struct HostPort {
  std::string host;
  std::string port;
  bool bracketed = false;
};

// "host:port", "a.b.c.d:port" or "[v6]:port"; no default port is added.
std::optional<HostPort> split_address(std::string_view a) {
  HostPort hp;
  std::size_t colon;
  if (!a.empty() && a.front() == '[') {
    auto close = a.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = std::string(a.substr(1, close - 1));
    hp.bracketed = true;
    colon = close + 1;
  } else {
    colon = a.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    hp.host = std::string(a.substr(0, colon));
  }
  hp.port = std::string(a.substr(colon + 1));
  if (hp.port.empty() || hp.port.size() > 5 || hp.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(hp.port) > 65535)
    return std::nullopt;
  return hp;
}

std::string connect_error(oserr::Cause cause) {
  return fmt::format(fmt::runtime(texts::kConnectFailed), oserr::cause_text(cause));
}

// The user sees the cause in Russian; the log keeps the system's message
// beside it, with the address it was about.
std::string connect_error(const std::string& address, const std::error_code& ec) {
  std::string text = fmt::format(fmt::runtime(texts::kConnectFailed), oserr::russian_text(ec));
  clientlog::append_line(fmt::format(fmt::runtime(texts::kLogConnectError), address, text, ec.message()));
  return text;
}

// A frame fault in the handshake or the login, in the user's words; the
// system's or the frame layer's own text goes to the log beside it.
std::string frame_error(std::string_view format, const std::string& address, const IoError& e) {
  std::string text = fmt::format(fmt::runtime(format), e.text);
  if (!e.detail.empty()) clientlog::append_line(fmt::format(fmt::runtime(texts::kLogConnectError), address, text, e.detail));
  return text;
}

}  // namespace

FrameWriter::~FrameWriter() {
  if (!socket_) return;
  std::error_code ignored;
  socket_->shutdown(Socket::shutdown_send, ignored);
}

ConnectOptions ConnectOptions::from_build() {
  ConnectOptions o;
  for (auto h : service::kOwnHosts) o.own_hosts.emplace_back(h);
  if (auto k = parse_key_hex(service::kServerNoiseKeyHex)) o.pinned_key = *k;
  return o;
}

bool is_own_host_in(std::string_view address, const std::vector<std::string>& own_hosts) {
  std::vector<std::string_view> views(own_hosts.begin(), own_hosts.end());
  return is_own_host(address, views);
}

asio::awaitable<tl::expected<void, IoError>> send_frame(FrameWriter& writer, crypto::NoiseSession& noise, const messages::ControlMsg& msg) {
  auto encoded = messages::encode_control_msg(msg);
  if (!encoded) co_return tl::unexpected(IoError{IoErrorKind::InvalidData, encoded.error().display()});
  co_return co_await send_encoded_frame(writer, noise, *encoded);
}

asio::awaitable<tl::expected<void, IoError>> send_encoded_frame(FrameWriter& writer, crypto::NoiseSession& noise, std::span<const std::uint8_t> encoded) {
  auto sealed = crypto::seal_blob(noise, encoded);
  if (!sealed) co_return tl::unexpected(IoError{IoErrorKind::InvalidData, sealed.error().display()});
  co_return co_await write_frame(writer.stream(), *sealed);
}

asio::awaitable<tl::expected<ServerConnection, std::string>> connect_and_login(std::string nickname, std::optional<std::string> admin_pass,
                                                                              std::string address, UdpToken udp_token,
                                                                              ConnectOptions options) {
  using Result = tl::expected<ServerConnection, std::string>;
  auto ex = co_await asio::this_coro::executor;

  // 1. Resolve: a literal socket address as it is, anything else by the resolver.
  auto hp = split_address(address);
  if (!hp) co_return Result(tl::unexpect, connect_error(oserr::Cause::BadAddress));
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::error_code lit_ec;
  auto literal = asio::ip::make_address(hp->host, lit_ec);
  const auto port = static_cast<std::uint16_t>(std::stoul(hp->port));
  if (!lit_ec && (hp->bracketed ? literal.is_v6() : literal.is_v4())) {
    endpoints.emplace_back(literal, port);
  } else if (hp->bracketed) {
    co_return Result(tl::unexpect, connect_error(oserr::Cause::BadAddress));
  } else {
    asio::ip::tcp::resolver resolver(ex);
    auto [ec, results] = co_await resolver.async_resolve(hp->host, hp->port, use_tuple);
    if (ec) co_return Result(tl::unexpect, connect_error(address, ec));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  if (endpoints.empty()) co_return Result(tl::unexpect, connect_error(oserr::Cause::HostNotFound));

  // 2. Connect, one address after another; the last failure is reported.
  auto socket = std::make_shared<Socket>(ex);
  std::error_code last;
  bool connected = false;
  for (const auto& ep : endpoints) {
    Socket s(ex);
    auto [ec] = co_await s.async_connect(ep, use_tuple);
    if (!ec) {
      *socket = std::move(s);
      connected = true;
      break;
    }
    last = ec;
  }
  if (!connected) co_return Result(tl::unexpect, connect_error(address, last));

  // 3. Small control frames leave at once; a failure here is harmless.
  std::error_code nodelay_ec;
  socket->set_option(asio::ip::tcp::no_delay(true), nodelay_ec);

  // 4. The two halves share the socket; the writer shuts down on release.
  FrameWriter writer(socket);

  // 5.-6. The handshake: NK for the own servers, NN elsewhere.
  const bool own = is_own_host_in(address, options.own_hosts);
  auto hs = own ? crypto::initiator_nk(options.pinned_key) : crypto::initiator_nn();
  if (!hs) co_return Result(tl::unexpect, fmt::format(fmt::runtime(texts::kCryptoInit), hs.error().display()));
  auto first = crypto::write_handshake(*hs);
  if (!first) co_return Result(tl::unexpect, first.error().display());

  // 7. One frame: length and message in one write.
  if (auto w = co_await write_frame(writer.stream(), *first); !w)
    co_return Result(tl::unexpect, frame_error(texts::kHandshakeIo, address, w.error()));

  // 8. The responder's message.
  ReadOutcome reply = co_await read_frame(*socket);
  if (reply.kind == ReadOutcome::Kind::EndOfStream) co_return Result(tl::unexpect, std::string(texts::kHandshakeClosed));
  if (reply.kind == ReadOutcome::Kind::Error)
    co_return Result(tl::unexpect, frame_error(texts::kHandshakeIo, address, reply.error));

  // 9. A server without the pinned key fails here under NK.
  if (auto r = crypto::read_handshake(*hs, reply.frame); !r)
    co_return Result(tl::unexpect, fmt::format(fmt::runtime(texts::kHandshakeRejected), r.error().display()));

  // 10. Transport mode, with the handshake hash kept for the login proof.
  auto noise = crypto::into_transport(std::move(*hs));
  if (!noise) co_return Result(tl::unexpect, noise.error().display());

  // 11. Login, the first transport frame; its answer comes through the reader.
  messages::Login login;
  login.protocol_version = messages::PROTOCOL_VERSION;
  login.nickname = std::move(nickname);
  login.client_udp_token = udp_token;
  login.admin_pass = std::move(admin_pass);
  if (auto s = co_await send_frame(writer, *noise, login); !s)
    co_return Result(tl::unexpect, frame_error(texts::kLoginSendFailed, address, s.error()));

  co_return ServerConnection{std::move(writer), socket, std::move(*noise)};
}

}  // namespace net
