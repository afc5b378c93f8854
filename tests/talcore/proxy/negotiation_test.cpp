// The exchange with the upstream, table-tested over a socket pair: a
// scripted proxy on one end, the negotiation driver on the other. The
// scripts are the byte sequences of RFC 1928, RFC 1929 and RFC 9110's
// CONNECT, written out by hand.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "socks5/drive.h"
#include "socks5/socks5_wire.h"

using namespace socks5;
using Stream = asio::local::stream_protocol::socket;

namespace {

std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  int nib = -1;
  for (char c : h) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (nib < 0) {
      nib = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nib * 16 + v));
      nib = -1;
    }
  }
  return out;
}

std::vector<std::uint8_t> text(std::string_view t) { return {t.begin(), t.end()}; }

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One turn of the scripted proxy: read exactly `expect`, then write `reply`.
struct Turn {
  std::vector<std::uint8_t> expect;
  std::vector<std::uint8_t> reply;
};

struct Outcome {
  bool ok = false;
  Socks5Error error{};
  std::vector<std::vector<std::uint8_t>> received;  // what the proxy read per turn
  std::vector<std::uint8_t> left_in_stream;          // bytes after the reply, read by the test
};

Outcome run(const UpstreamProxy& up, std::string host, std::uint16_t port, std::vector<Turn> script,
            bool close_after = false, std::vector<std::uint8_t> trailing = {}) {
  asio::io_context ctx;
  Stream client(ctx), proxy(ctx);
  asio::local::connect_pair(client, proxy);
  Outcome out;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        for (auto& t : script) {
          std::vector<std::uint8_t> got(t.expect.size());
          auto [ec, n] = co_await asio::async_read(proxy, asio::buffer(got), tuple);
          got.resize(n);
          out.received.push_back(got);
          if (ec) co_return;
          co_await asio::async_write(proxy, asio::buffer(t.reply), tuple);
        }
        if (!trailing.empty()) co_await asio::async_write(proxy, asio::buffer(trailing), tuple);
        if (close_after) proxy.close();
      },
      asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        Negotiation n(up, host, port);
        auto r = co_await drive(client, n);
        out.ok = r.has_value();
        if (!r) out.error = r.error();
        if (out.ok && !trailing.empty()) {
          out.left_in_stream.resize(trailing.size());
          co_await asio::async_read(client, asio::buffer(out.left_in_stream), asio::use_awaitable);
        }
        client.close();
        proxy.close();
      },
      asio::detached);
  ctx.run_for(std::chrono::seconds(5));
  return out;
}

UpstreamProxy socks(std::string login = {}, std::string password = {}) {
  return UpstreamProxy{"proxy.test", std::move(login), std::move(password), 1080, UpstreamProxy::Kind::Socks5};
}

const auto kOkReplyV4 = hex("05 00 00 01 c0 00 02 01 04 38");

}  // namespace

TEST(Negotiation, NoLoginGreetingThenConnectByName) {
  auto o = run(socks(), "site.test", 443,
               {{hex("05 01 00"), hex("05 00")}, {hex("05 01 00 03 09") + text("site.test") + hex("01 bb"), kOkReplyV4}},
               false, text("SSH-2.0-x\r\n"));
  ASSERT_TRUE(o.ok) << o.error.text;
  EXPECT_EQ(o.left_in_stream, text("SSH-2.0-x\r\n"));  // nothing read beyond the reply
}

TEST(Negotiation, LoginWithEmptyPassword) {
  auto o = run(socks("u", ""), "192.0.2.10", 80,
               {{hex("05 02 00 02"), hex("05 02")},
                {hex("01 01 75 00"), hex("01 00")},
                {hex("05 01 00 01 c0 00 02 0a 00 50"), kOkReplyV4}});
  ASSERT_TRUE(o.ok) << o.error.text;
}

TEST(Negotiation, Ipv6TargetAndNameReplies) {
  // Target 2001:db8::1 goes as 16 octets; the reply names its bound address
  // with an empty name (ATYP 3, length 0), which is accepted.
  auto o = run(socks(), "2001:db8::1", 8443,
               {{hex("05 01 00"), hex("05 00")},
                {hex("05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 20 fb"), hex("05 00 00 03 00 00 00")}});
  ASSERT_TRUE(o.ok) << o.error.text;
  auto o6 = run(socks(), "a.test", 1,
                {{hex("05 01 00"), hex("05 00")},
                 {hex("05 01 00 03 06") + text("a.test") + hex("00 01"),
                  hex("05 00 00 04 00000000000000000000000000000001 0050")}});
  EXPECT_TRUE(o6.ok) << o6.error.text;
}

TEST(Negotiation, RefusalsAndTheirTexts) {
  struct Case {
    const char* name;
    UpstreamProxy up;
    std::vector<Turn> script;
    const char* text;
  };
  const std::vector<std::uint8_t> connect_a = hex("05 01 00 03 06") + text("a.test") + hex("00 50");
  const Case cases[] = {
      {"proxy insists on a login we lack", socks(), {{hex("05 01 00"), hex("05 02")}},
       "прокси требует логин и пароль, а они не заданы"},
      {"not SOCKS5", socks(), {{hex("05 01 00"), hex("04 00")}}, "это не SOCKS5 (версия 4)"},
      {"unknown method", socks(), {{hex("05 01 00"), hex("05 01")}}, "прокси выбрал неизвестный метод 1"},
      {"no acceptable method", socks("u", "p"), {{hex("05 02 00 02"), hex("05 ff")}},
       "прокси не принял ни один метод авторизации"},
      {"login rejected", socks("u", "p"), {{hex("05 02 00 02"), hex("05 02")}, {hex("01 01 75 01 70"), hex("01 01")}},
       "прокси отверг логин или пароль"},
      {"login of 256 bytes", socks(std::string(256, 'u'), "p"), {{hex("05 02 00 02"), hex("05 02")}},
       "логин или пароль длиннее 255 байт"},
      {"password of 256 bytes", socks("u", std::string(256, 'p')), {{hex("05 02 00 02"), hex("05 02")}},
       "логин или пароль длиннее 255 байт"},
      {"connection refused by rule", socks(), {{hex("05 01 00"), hex("05 00")}, {connect_a, hex("05 05 00 01")}},
       "прокси отказал: соединение отвергнуто"},
      {"REP 9", socks(), {{hex("05 01 00"), hex("05 00")}, {connect_a, hex("05 09 00 01")}},
       "прокси отказал: неизвестный код"},
      {"REP 1", socks(), {{hex("05 01 00"), hex("05 00")}, {connect_a, hex("05 01 00 01")}},
       "прокси отказал: общий отказ прокси"},
      {"reply not SOCKS5", socks(), {{hex("05 01 00"), hex("05 00")}, {connect_a, hex("04 00 00 01")}},
       "испорченный ответ прокси"},
      {"unknown ATYP", socks(), {{hex("05 01 00"), hex("05 00")}, {connect_a, hex("05 00 00 07")}},
       "неизвестный тип адреса 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = run(c.up, "a.test", 80, c.script);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.error.kind, Socks5Error::Kind::Protocol);
    EXPECT_EQ(o.error.text, c.text);
  }
}

TEST(Negotiation, AuthenticationStatusIsTheSecondByteOnly) {
  auto o = run(socks("u", "p"), "a.test", 80,
               {{hex("05 02 00 02"), hex("05 02")},
                {hex("01 01 75 01 70"), hex("05 00")},
                {hex("05 01 00 03 06") + text("a.test") + hex("00 50"), kOkReplyV4}});
  EXPECT_TRUE(o.ok) << o.error.text;
}

TEST(Negotiation, LongLoginNeverSentWithoutAuthentication) {
  auto o = run(socks(std::string(256, 'u'), "p"), "a.test", 80,
               {{hex("05 02 00 02"), hex("05 00")}, {hex("05 01 00 03 06") + text("a.test") + hex("00 50"), kOkReplyV4}});
  EXPECT_TRUE(o.ok) << o.error.text;
  ASSERT_EQ(o.received.size(), 2u);
  EXPECT_EQ(o.received[1][0], 0x05);  // straight to CONNECT
}

TEST(Negotiation, CloseInTheMiddleOfTheMethodReplyIsEarlyEof) {
  auto o = run(socks(), "a.test", 80, {{hex("05 01 00"), hex("05")}}, /*close_after=*/true);
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error.kind, Socks5Error::Kind::UnexpectedEof);
  EXPECT_EQ(o.error.text, "early eof");
}

TEST(Negotiation, HttpConnectUpstreamWithBasicLogin) {
  UpstreamProxy up{"proxy.test", "alice", "s3cret", 3128, UpstreamProxy::Kind::HttpConnect};
  // base64("alice:s3cret") = YWxpY2U6czNjcmV0
  const std::string req =
      "CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n";
  auto o = run(up, "site.test", 443, {{text(req), text("HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\n")}},
               false, text("220 smtp ready\r\n"));
  ASSERT_TRUE(o.ok) << o.error.text;
  EXPECT_EQ(o.left_in_stream, text("220 smtp ready\r\n"));
}

TEST(Negotiation, HttpConnectRefusals) {
  struct Case {
    UpstreamProxy up;
    std::string host;
    const char* reply;
    const char* text;
  };
  UpstreamProxy anon{"proxy.test", "", "", 3128, UpstreamProxy::Kind::HttpConnect};
  UpstreamProxy login{"proxy.test", "a", "b", 3128, UpstreamProxy::Kind::HttpConnect};
  const Case cases[] = {
      {login, "site.test", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "прокси отверг логин или пароль"},
      {anon, "site.test", "HTTP/1.0 407 Auth\r\n\r\n", "прокси требует логин и пароль, а они не заданы"},
      {login, "site.test", "HTTP/1.0 401 Unauthorized\r\n\r\n", "прокси отверг логин или пароль"},
      {anon, "site.test", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "прокси отказал: HTTP 403"},
      {anon, "site.test", "SSH-2.0-OpenSSH\r\n\r\n", "испорченный ответ прокси"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto req = http_connect_request(c.host, 443, c.up.login, c.up.password);
    ASSERT_TRUE(req);
    auto o = run(c.up, c.host, 443, {{text(*req), text(c.reply)}});
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.error.text, c.text);
  }
}

TEST(Negotiation, HttpConnectRefusesHeaderInjectionInTheTarget) {
  UpstreamProxy anon{"proxy.test", "", "", 3128, UpstreamProxy::Kind::HttpConnect};
  auto o = run(anon, "a.test\r\nX-Evil:1", 443, {});
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error.text, "в имени цели управляющие символы");
}

TEST(Negotiation, HttpConnectHeadWithoutEndIsBounded) {
  UpstreamProxy anon{"proxy.test", "", "", 3128, UpstreamProxy::Kind::HttpConnect};
  auto req = http_connect_request("a.test", 443, "", "");
  auto o = run(anon, "a.test", 443, {{text(*req), text("HTTP/1.1 200 OK\r\n" + std::string(20000, 'x'))}});
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error.text, "испорченный ответ прокси");
}

TEST(Socks5Wire, TargetAddressForms) {
  std::vector<std::uint8_t> b;
  write_target_addr(b, "192.0.2.10", 80);
  EXPECT_EQ(b, hex("01 c0 00 02 0a 00 50"));
  b.clear();
  write_target_addr(b, std::string(300, 'n'), 443);
  ASSERT_EQ(b.size(), 1u + 1 + 255 + 2);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[257], 0x01);
  EXPECT_EQ(b[258], 0xBB);
  b.clear();
  write_target_addr(b, "[2001:db8::1]", 1);  // brackets make it a name
  EXPECT_EQ(b[0], 0x03);
}

TEST(Socks5Wire, ReadReplyAddr) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string host;  // empty with an error text below
    std::uint16_t port;
    std::size_t used;
    const char* error;
  };
  const Case cases[] = {
      {hex("01 c0 00 02 01 04 38"), "192.0.2.1", 1080, 7, nullptr},
      {hex("01 c0 00 02 01 04 38 ff ff"), "192.0.2.1", 1080, 7, nullptr},
      {hex("03 03") + text("a.b") + hex("00 50"), "a.b", 80, 7, nullptr},
      {hex("03 02 ff 41 00 50"), "\uFFFDA", 80, 6, nullptr},
      {hex("04 20010db8000000000000000000000001 01bb"), "2001:db8::1", 443, 19, nullptr},
      {{}, "", 0, 0, "пустой адрес в ответе прокси"},
      {hex("01 c0 00 02"), "", 0, 0, "обрезанный IPv4 в ответе прокси"},
      {hex("03"), "", 0, 0, "нет длины имени"},
      {hex("03 05 61 62"), "", 0, 0, "обрезанное имя в ответе прокси"},
      {hex("04 00 01"), "", 0, 0, "обрезанный IPv6 в ответе прокси"},
      {hex("09 00"), "", 0, 0, "неизвестный тип адреса 9"},
      {hex("01 c0 00 02 01 04"), "", 0, 0, "нет порта в ответе прокси"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : c.host);
    auto r = read_reply_addr(c.bytes);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
      EXPECT_EQ(r->used, c.used);
    }
  }
}
