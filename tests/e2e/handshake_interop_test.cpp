// The client's real connect path against a responder nobody on the team
// wrote (dissononce), and against servers that misbehave in the handshake.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fstream>

#include "child_process.h"
#include "net/connection/connection.h"
#include "net/connection/frame_io.h"

namespace {

using namespace std::chrono_literals;

// Reads one whitespace-delimited word, so a trailing newline in the fixture is dropped; a file
// that cannot be opened gives an empty string.
std::string fixture(const char* name) {
  std::ifstream f(std::string(TAL_E2E_DIR) + "/fixtures/" + name);
  std::string s;
  f >> s;
  return s;
}

crypto::Bytes32 fixture_public_key() {
  // The public half of server_static_key.hex (also the build's default pin).
  const char* hex = "1d5d82a1a4ff0aa1c1ba921da2a0a934700b2c9da44d4f6ce0dc9981de5bc813";
  crypto::Bytes32 k{};
  // Two hex digits make one byte: i = 1 reads "5d" at offset 2 and stores 93.
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return k;
}

// The outcome only: the connection itself is released inside the context.
tl::expected<void, std::string> connect(std::string address, net::ConnectOptions opts, std::string nick = "Вася",
                                        std::optional<std::string> admin = std::nullopt) {
  asio::io_context io;
  std::optional<tl::expected<void, std::string>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto c = co_await net::connect_and_login(nick, admin, address, net::UdpToken{}, opts);
        if (c) {
          out.emplace();
        } else {
          out.emplace(tl::unexpected(c.error()));
        }
      },
      asio::detached);
  // Returns as soon as the coroutine has finished and no work is left; 20 s is only the upper
  // bound, after which `out` is still empty.
  io.run_for(20s);
  if (!out) return tl::unexpected(std::string("no result within the bound"));
  return *out;
}

// Runs the Python responder and learns its port from its first "PORT " line: "PORT 40123" gives
// 40123. The port stays 0 if no such line comes in time, so each test asserts on it before
// connecting.
struct Responder {
  e2e::ChildProcess proc;
  std::uint16_t port = 0;
  explicit Responder(std::vector<std::string> args)
      : proc([&] {
          std::vector<std::string> a{"/usr/bin/python3", std::string(TAL_E2E_DIR) + "/login_responder.py"};
          a.insert(a.end(), args.begin(), args.end());
          return a;
        }()) {
    if (auto l = proc.wait_for("PORT ")) port = static_cast<std::uint16_t>(std::stoul(l->substr(5)));
  }
};

TEST(HandshakeInterop, NnWithDissononceCarriesLogin) {
  Responder r({"--pattern", "NN"});
  ASSERT_NE(r.port, 0);
  auto c = connect(fmt::format("127.0.0.1:{}", r.port), net::ConnectOptions::from_build());
  ASSERT_TRUE(c.has_value()) << c.error();
  // The first NN message is a bare 32-byte ephemeral key, with nothing encrypted yet.
  EXPECT_EQ(r.proc.wait_for("MESSAGE-1 "), "MESSAGE-1 32");
  // The nick is printed as the hex of its UTF-8 bytes: four Cyrillic letters of two bytes each
  // make 16 digits.
  EXPECT_EQ(r.proc.wait_for("LOGIN "), "LOGIN version=31 nick=d092d0b0d181d18f admin_pass=absent");
}

TEST(HandshakeInterop, NkWithDissononceForAnOwnHostName) {
  Responder r({"--pattern", "NK", "--static", fixture("server_static_key.hex")});
  ASSERT_NE(r.port, 0);
  net::ConnectOptions opts;
  // The address below is spelled "LocalHost", so the NK handshake is chosen only if host names are
  // compared without regard to case.
  opts.own_hosts = {"localhost"};  // resolves to loopback; may try ::1 first and fall through
  opts.pinned_key = fixture_public_key();
  auto c = connect(fmt::format("LocalHost:{}", r.port), opts, "x", "секрет");
  ASSERT_TRUE(c.has_value()) << c.error();
  // NK mixes the pinned key into the first message, which adds a 16-byte authentication tag: 32 +
  // 16 = 48. This is what shows that NK was used and not NN.
  EXPECT_EQ(r.proc.wait_for("MESSAGE-1 "), "MESSAGE-1 48");
  EXPECT_EQ(r.proc.wait_for("LOGIN "), "LOGIN version=31 nick=78 admin_pass=present");
}

TEST(HandshakeInterop, ServerWithoutThePinnedKeyIsRejected) {
  // The responder holds a different static key from the one the client pins, so the handshake has
  // to fail on the client's side.
  Responder r({"--pattern", "NK", "--static", fixture("wrong_static_key.hex"), "--impostor"});
  ASSERT_NE(r.port, 0);
  net::ConnectOptions opts;
  opts.own_hosts = {"127.0.0.1"};
  opts.pinned_key = fixture_public_key();
  auto c = connect(fmt::format("127.0.0.1:{}", r.port), opts);
  ASSERT_FALSE(c.has_value());
  // Only the start of the text is compared; what follows "noise: " is left open.
  EXPECT_EQ(c.error().rfind("рукопожатие отклонено: noise: ", 0), 0u) << c.error();
}

// A server that answers the first handshake message with these bytes, then closes.
struct BadReply {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // The exact error expected, or null where only the general rejection prefix is checked.
  const char* text;
};

TEST(HandshakeFailures, ReplyTable) {
  auto le = [](std::uint32_t n) {
    auto a = net::frame_length_bytes(n);
    return std::vector<std::uint8_t>(a.begin(), a.end());
  };
  // Appends `extra` filler bytes: with(le(100), 50) announces a body of 100 bytes and delivers
  // half of it.
  auto with = [](std::vector<std::uint8_t> a, std::size_t extra) {
    a.resize(a.size() + extra, 0x5a);
    return a;
  };
  // Where the stream ends decides the error: inside the length field it counts as the server
  // closing, inside the body as data cut short. The lengths 0 and 1'048'577 (2^20 + 1) are refused
  // as lengths, with no body sent. The last case has a consistent length, so it gets past the
  // framing and fails in the handshake itself.
  const BadReply cases[] = {
      {"closes at once", {}, "сервер закрыл соединение в рукопожатии"},
      {"two length bytes", {0x30, 0x00}, "сервер закрыл соединение в рукопожатии"},
      {"100 announced, 50 sent", with(le(100), 50), "ошибка рукопожатия: данные оборвались на середине"},
      {"length 0", le(0), "ошибка рукопожатия: некорректная длина кадра"},
      {"length 1048577", le(1'048'577), "ошибка рукопожатия: некорректная длина кадра"},
      {"garbage reply", with(le(48), 48), nullptr},  // a reply that is no handshake message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    // Port 0 lets the system pick a free one. The acceptor listens from here on, so it does not
    // matter which of the two coroutines runs first.
    asio::ip::tcp::acceptor acc(io, {asio::ip::address_v4::loopback(), 0});
    auto port = acc.local_endpoint().port();
    std::optional<std::string> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto s = co_await acc.async_accept(asio::use_awaitable);
          // Message 1 is read before anything is answered: closing a socket with unread data can
          // reset the connection, and the client would then report a reset instead of the case's
          // own error.
          auto first = co_await net::read_frame(s);  // the client's message 1
          EXPECT_EQ(first.kind, net::ReadOutcome::Kind::Frame);
          if (!c.bytes.empty()) co_await asio::async_write(s, asio::buffer(c.bytes), asio::use_awaitable);
          // Ends only the sending side, so the client receives the bytes above and then a clean
          // end of stream.
          s.shutdown(asio::ip::tcp::socket::shutdown_send);
          std::uint8_t b;
          // Holds the socket open until the client closes or sends something. as_tuple turns the
          // expected end of stream into a value instead of an exception.
          co_await s.async_read_some(asio::buffer(&b, 1), asio::experimental::as_tuple(asio::use_awaitable));
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await net::connect_and_login("x", std::nullopt, fmt::format("127.0.0.1:{}", port), net::UdpToken{},
                                                   net::ConnectOptions::from_build());
          out = r ? std::string("connected") : r.error();
        },
        asio::detached);
    io.run_for(20s);
    ASSERT_TRUE(out.has_value());
    if (c.text) {
      EXPECT_EQ(*out, c.text);
    } else {
      // The wording after the prefix depends on how the garbage fails, so it is not compared.
      EXPECT_EQ(out->rfind("рукопожатие отклонено: ", 0), 0u) << *out;
    }
  }
}

TEST(HandshakeFailures, AddressesThatCannotConnect) {
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, {asio::ip::address_v4::loopback(), 0});
  // Binding first and closing again yields a port number that was free a moment ago, so connecting
  // to it is refused at once.
  auto closed_port = acc.local_endpoint().port();
  acc.close();  // nobody listens there now
  struct Case {
    std::string address;
    std::string text;
  } cases[] = {
      {"127.0.0.1", "не удалось подключиться: неверный адрес сервера"},  // no default port
      {"[::1]", "не удалось подключиться: неверный адрес сервера"},
      {fmt::format("127.0.0.1:{}", closed_port), "не удалось подключиться: сервер отказал в подключении (порт закрыт)"},
  };
  // The first two addresses lack a port and fail as malformed; the third is well formed and fails
  // only when the connection is tried.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = connect(c.address, net::ConnectOptions::from_build());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
