// The upstream's address policy: every resolved address is checked before a
// connection is tried, and the attempt goes on past refused and failed ones.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "socks5/socks5_client.h"

using namespace socks5;

namespace {

tcp::endpoint ep(const char* ip, std::uint16_t port = 1080) { return {asio::ip::make_address(ip), port}; }

struct Result {
  tl::expected<tcp::endpoint, Socks5Error> got = tl::unexpected(Socks5Error{});
  std::vector<tcp::endpoint> tried;
};

// `fail` lists the endpoints whose connect fails with "connection refused".
Result dial(const std::vector<tcp::endpoint>& eps, const std::vector<tcp::endpoint>& fail = {}) {
  asio::io_context ctx;
  Result r;
  Connector connector = [&](const tcp::endpoint& e) -> asio::awaitable<std::error_code> {
    r.tried.push_back(e);
    for (const auto& f : fail)
      if (f == e) co_return std::make_error_code(std::errc::connection_refused);
    co_return std::error_code{};
  };
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { r.got = co_await dial_first_public(eps, connector); }, asio::detached);
  ctx.run();
  return r;
}

}  // namespace

TEST(DialFirstPublic, OnlyPrivateAddressesAreNeverTried) {
  auto r = dial({ep("10.0.0.5")});
  ASSERT_FALSE(r.got);
  EXPECT_EQ(r.got.error().kind, Socks5Error::Kind::PermissionDenied);
  EXPECT_EQ(r.got.error().text, "прокси 10.0.0.5 ведёт во внутреннюю сеть — отказ");
  EXPECT_TRUE(r.tried.empty());
}

TEST(DialFirstPublic, PrivateThenPublicConnectsToThePublicOne) {
  auto r = dial({ep("10.0.0.5"), ep("::1"), ep("192.0.2.7")});
  ASSERT_TRUE(r.got) << r.got.error().text;
  EXPECT_EQ(*r.got, ep("192.0.2.7"));
  EXPECT_EQ(r.tried, (std::vector<tcp::endpoint>{ep("192.0.2.7")}));
}

TEST(DialFirstPublic, TheLastErrorWins) {
  // A failed connect after a refused address: the connect error is reported.
  auto a = dial({ep("10.0.0.5"), ep("192.0.2.7")}, {ep("192.0.2.7")});
  ASSERT_FALSE(a.got);
  EXPECT_EQ(a.got.error().kind, Socks5Error::Kind::Io);
  EXPECT_EQ(a.tried.size(), 1u);
  // A refused address after a failed connect: the refusal is reported.
  auto b = dial({ep("192.0.2.7"), ep("fd00::1")}, {ep("192.0.2.7")});
  ASSERT_FALSE(b.got);
  EXPECT_EQ(b.got.error().text, "прокси fd00::1 ведёт во внутреннюю сеть — отказ");
  // A failed first address does not stop the second.
  auto c = dial({ep("192.0.2.7"), ep("198.51.100.1")}, {ep("192.0.2.7")});
  ASSERT_TRUE(c.got);
  EXPECT_EQ(*c.got, ep("198.51.100.1"));
}

TEST(DialFirstPublic, NothingResolvedIsNotFound) {
  auto r = dial({});
  ASSERT_FALSE(r.got);
  EXPECT_EQ(r.got.error().kind, Socks5Error::Kind::NotFound);
  EXPECT_EQ(r.got.error().text, "прокси не резолвится");
}

TEST(Socks5Connect, LoopbackUpstreamIsRefusedBeforeAnyConnection) {
  // A listening socket on loopback that must never see a connection.
  asio::io_context ctx;
  tcp::acceptor acc(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  UpstreamProxy up{"127.0.0.1", "", "", acc.local_endpoint().port(), UpstreamProxy::Kind::Socks5};
  tl::expected<tcp::socket, Socks5Error> r = tl::unexpected(Socks5Error{});
  bool done = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        r = co_await with_read_timeout(up, "a.test", 80, std::chrono::seconds(5));
        done = true;
      },
      asio::detached);
  ctx.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(done);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "прокси 127.0.0.1 ведёт во внутреннюю сеть — отказ");
  acc.non_blocking(true);
  std::error_code ec;
  acc.accept(ec);
  EXPECT_EQ(ec, asio::error::would_block);  // no connection ever arrived
}

TEST(Socks5Connect, ResolverNamesLiteralsDirectly) {
  asio::io_context ctx;
  tl::expected<std::vector<tcp::endpoint>, Socks5Error> r = tl::unexpected(Socks5Error{});
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { r = co_await resolve_upstream(" [2001:db8::5] ", 1080); },
      asio::detached);
  ctx.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<tcp::endpoint>{ep("2001:db8::5")}));
}

TEST(Socks5Connect, TimedOutText) {
  EXPECT_EQ(timed_out_error(std::chrono::seconds(10)).text, "прокси молчит дольше 10 с");
  EXPECT_EQ(timed_out_error(std::chrono::milliseconds(1500)).text, "прокси молчит дольше 2 с");
  EXPECT_EQ(timed_out_error(std::chrono::seconds(10)).kind, Socks5Error::Kind::TimedOut);
}
