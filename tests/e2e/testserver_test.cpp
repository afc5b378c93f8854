// The test server on its own, reached through the client's frame code.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "messages/codec.h"
#include "messages/constants.h"
#include "net/connection/connection.h"
#include "net/connection/frame_io.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

std::string hex(const messages::Bytes& b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

struct Server {
  tal_test::TestServer proc;
  std::uint16_t port = 0;
  // `args` as they stand: no transport or time limit of the helper's own.
  explicit Server(std::vector<std::string> args) : proc({.transport = "", .time_limit_s = 0, .extra = std::move(args)}) {
    if (proc.listening()) port = static_cast<std::uint16_t>(std::stoul(proc.port()));
  }
};

// Sends `out` one frame each (plain transport), then reads `expect` frames.
std::vector<messages::ControlMsg> exchange(std::uint16_t port, const std::vector<messages::ControlMsg>& out, int expect) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::vector<messages::ControlMsg> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto& m : out) {
          auto enc = messages::encode_control_msg(m);
          auto r = co_await net::write_frame(s, *enc);
          EXPECT_TRUE(r.has_value());
        }
        for (int i = 0; i < expect; ++i) {
          auto f = co_await net::read_frame(s);
          if (f.kind != net::ReadOutcome::Kind::Frame) break;
          auto m = messages::decode_control_msg(f.frame);
          EXPECT_TRUE(m.has_value());
          if (m) got.push_back(std::move(*m));
        }
      },
      asio::detached);
  io.run_for(10s);
  return got;
}

messages::Login login(std::string nick, std::optional<std::string> admin = std::nullopt) {
  messages::Login l;
  l.protocol_version = messages::PROTOCOL_VERSION;
  l.nickname = std::move(nick);
  l.admin_pass = std::move(admin);
  return l;
}

TEST(TestServer, PlainLoginGetsLoginOkWithChannelsThenTheScriptThenPongs) {
  std::string script = ::testing::TempDir() + "/script.hex";
  {
    std::ofstream f(script);
    f << "# notice after login\n" << hex(*messages::encode_control_msg(messages::Notice{"привет"})) << "\n";
  }
  Server srv({"--transport", "plain", "--channels", "Лобби,Штаб", "--app-version", "187", "--script", script, "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  auto got = exchange(srv.port, {login("Вася"), messages::Ping{}}, 3);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0].holds<messages::LoginOk>());
  const auto& ok = got[0].as<messages::LoginOk>();
  ASSERT_EQ(ok.channels.size(), 2u);
  EXPECT_EQ(ok.channels[0].name, "Лобби");
  EXPECT_EQ(ok.channels[1].name, "Штаб");
  EXPECT_EQ(ok.server_app_version, 187u);
  ASSERT_TRUE(got[1].holds<messages::Notice>());
  EXPECT_EQ(got[1].as<messages::Notice>().text, "привет");
  EXPECT_TRUE(got[2].holds<messages::Pong>());
  auto line = srv.proc.wait_for("LOGIN ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "LOGIN version=31 nick=d092d0b0d181d18f"
                       " admin_pass=absent");
}

TEST(TestServer, RejectAnswersLoginWithLoginRejected) {
  Server srv({"--transport", "plain", "--reject", "бан", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  auto got = exchange(srv.port, {login("x", "secret")}, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].holds<messages::LoginRejected>());
  EXPECT_EQ(got[0].as<messages::LoginRejected>().reason, "бан");
  EXPECT_TRUE(srv.proc.wait_for("LOGIN version=31 nick=78 admin_pass=present"));
}

TEST(TestServer, ListensOnLoopbackOnlyAndEndsAfterItsConnectionBound) {
  Server srv({"--transport", "plain", "--max-connections", "1", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  // Only 127.0.0.1 is bound: the wildcard listing shows no 0.0.0.0 socket of this port.
  std::ifstream tcp_table("/proc/net/tcp");
  std::string row;
  std::string port_hex = fmt::format(":{:04X}", srv.port);
  int listening = 0;
  while (std::getline(tcp_table, row)) {
    if (row.find("0100007F" + port_hex) != std::string::npos && row.find(" 0A ") != std::string::npos) ++listening;
    EXPECT_EQ(row.find("00000000" + port_hex + " 00000000:0000 0A"), std::string::npos);
  }
  EXPECT_EQ(listening, 1);
  exchange(srv.port, {messages::Ping{}}, 1);
  EXPECT_EQ(srv.proc.wait_exit(10s), 0);
}

// A client's reconnects and failovers each take a connection: more than
// the old bound of 16 in a row are all served by default.
TEST(TestServer, TwentyConnectionsInARowAreServedByDefault) {
  Server srv({"--transport", "plain", "--time-limit", "60"});
  ASSERT_NE(srv.port, 0);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto got = exchange(srv.port, {messages::Ping{}}, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].holds<messages::Pong>());
  }
}

// Past --max-connections the port is closed: a connect is refused at once
// instead of waiting unanswered in the backlog, and the process ends once
// the accepted connections are done.
TEST(TestServer, PastItsConnectionBoundAConnectIsRefusedAtOnce) {
  Server srv({"--transport", "plain", "--max-connections", "2", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  asio::io_context io;
  tcp::socket first(io), second(io);
  first.connect(tcp::endpoint(asio::ip::address_v4::loopback(), srv.port));
  second.connect(tcp::endpoint(asio::ip::address_v4::loopback(), srv.port));
  ASSERT_TRUE(srv.proc.wait_for("CONNECTION-LIMIT 2", 10s));
  tcp::socket third(io);
  std::error_code ec;
  third.connect(tcp::endpoint(asio::ip::address_v4::loopback(), srv.port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
  first.close();
  second.close();
  EXPECT_EQ(srv.proc.wait_exit(10s), 0);
}

// Logins at the same moment: each member's fields are written while the
// other connections' threads list the channel's members (the race that
// ThreadSanitizer found in the server). Every client ends up with a user
// list of all of them, each under its own nickname.
TEST(TestServer, ConcurrentLoginsAllSeeTheFullUserList) {
  constexpr int kClients = 8;
  Server srv({"--transport", "plain", "--voice", "--time-limit", "30"});
  ASSERT_NE(srv.port, 0);
  std::vector<std::vector<std::string>> seen(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      asio::io_context io;
      tcp::socket s(io);
      std::error_code ec;
      s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), srv.port), ec);
      if (ec) return;
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            auto enc = messages::encode_control_msg(login(fmt::format("гость{}", c)));
            if (!co_await net::write_frame(s, *enc)) co_return;
            for (int frames = 0; frames < 200; ++frames) {
              auto f = co_await net::read_frame(s);
              if (f.kind != net::ReadOutcome::Kind::Frame) co_return;
              auto m = messages::decode_control_msg(f.frame);
              if (!m) co_return;
              if (auto* ul = m->get_if<messages::UserListUpdate>(); ul && ul->channel_id == 1) {
                std::vector<std::string> nicks;
                for (const auto& u : ul->users) nicks.push_back(u.nickname);
                std::sort(nicks.begin(), nicks.end());
                seen[c] = nicks;
                if (nicks.size() == kClients) co_return;
              }
            }
          },
          asio::detached);
      io.run_for(15s);
    });
  }
  for (auto& t : clients) t.join();
  std::vector<std::string> all;
  for (int c = 0; c < kClients; ++c) all.push_back(fmt::format("гость{}", c));
  std::sort(all.begin(), all.end());
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(seen[c], all) << "client " << c;
}

TEST(TestServer, StopsByItselfAtItsTimeLimit) {
  Server srv({"--transport", "plain", "--time-limit", "1"});
  ASSERT_NE(srv.port, 0);
  EXPECT_TRUE(srv.proc.wait_for("TIME-LIMIT", 10s));
  EXPECT_EQ(srv.proc.wait_exit(10s), 0);
}

}  // namespace

namespace {

TEST(TestServer, VoiceModeKeepsMembershipAndBroadcastsText) {
  Server srv({"--transport", "plain", "--voice", "--channels", "Лобби,Штаб", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  auto got = exchange(srv.port,
                      {login("Вася"), messages::JoinChannel{2, std::nullopt}, messages::TextMessage{"привет", std::nullopt},
                       messages::JoinChannel{9, std::nullopt}},
                      8);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_TRUE(got[0].holds<messages::UdpSecret>());  // before LoginOk: the first hello can carry a MAC
  ASSERT_TRUE(got[1].holds<messages::LoginOk>());
  EXPECT_NE(got[1].get_if<messages::LoginOk>()->voice_port, 0);
  auto* lobby = got[2].get_if<messages::UserListUpdate>();
  ASSERT_TRUE(lobby);
  EXPECT_EQ(lobby->channel_id, 1u);
  ASSERT_EQ(lobby->users.size(), 1u);
  EXPECT_EQ(lobby->users[0].nickname, "Вася");
  // The login's channel is joined too: its media key.
  auto* lobby_key = got[3].get_if<messages::ChannelMediaKey>();
  ASSERT_TRUE(lobby_key);
  EXPECT_EQ(lobby_key->channel_id, 1u);
  auto* hq = got[4].get_if<messages::UserListUpdate>();
  ASSERT_TRUE(hq);
  EXPECT_EQ(hq->channel_id, 2u);
  ASSERT_EQ(hq->users.size(), 1u);
  // The join brings the channel's media key; voice activation's own voice
  // stays under the session key (not exclusive).
  auto* key = got[5].get_if<messages::ChannelMediaKey>();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->channel_id, 2u);
  EXPECT_FALSE(key->exclusive);
  EXPECT_NE(key->key, lobby_key->key);
  auto* text = got[6].get_if<messages::TextBroadcast>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->channel_id, 2u);
  EXPECT_EQ(text->body, "привет");
  EXPECT_EQ(text->nick, "Вася");
  EXPECT_EQ(text->from, hq->users[0].user_id);
  auto* denied = got[7].get_if<messages::ChannelJoinDenied>();
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->channel_id, 9u);
}

}  // namespace

namespace {

int nodelay_of(int fd) {
  int v = -1;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0) return -1;
  return v;
}

// The test server's end of the connection whose client end is `client`: a
// copy of each of the child's descriptors (pidfd_getfd) until one is the TCP
// socket whose peer is the client's own address. -1 when none is found, -2
// when the system refuses to copy the child's descriptors.
int server_end_of(int pid, const tcp::socket& client) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == EPERM ? -2 : -1;
  const auto mine = client.local_endpoint();
  int found = -1;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    int target = -1;
    try {
      target = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) {
      if (errno == EPERM) found = -2;
      if (found == -2) break;
      continue;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == mine.port()) {
      found = fd;
      break;
    }
    ::close(fd);
  }
  ::close(pidfd);
  return found;
}

// Small control frames must not wait for a delayed ACK at either end: the
// client's socket and the server's accepted one both have Nagle off.
// A channel made on this server is joined by its name, as a client that
// created it asks once it reconnects; a private one wants its password.
TEST(TestServer, AChannelCreatedHereIsJoinedByItsName) {
  Server srv({"--transport", "plain", "--channels", "Лобби,Штаб", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  const std::string secret = "0123456789abcdef";
  auto got = exchange(srv.port,
                      {login("Вася"), messages::CreateChannelV2{"Отряд", std::nullopt, 0},
                       messages::JoinChannelByName{"Отряд", std::nullopt}, messages::CreateChannelV2{"Тайник", secret, 0},
                       messages::JoinChannelByName{"Тайник", std::string("не тот")}, messages::JoinChannelByName{"Тайник", std::nullopt},
                       messages::JoinChannelByName{"Тайник", secret}, messages::JoinChannelByName{"Штаб", std::nullopt}},
                      8);
  ASSERT_EQ(got.size(), 8u);
  ASSERT_TRUE(got[0].holds<messages::LoginOk>());
  ASSERT_TRUE(got[1].holds<messages::ChannelListUpdate>());
  struct Expected {
    std::size_t at;
    const char* what;
    std::uint32_t channel;
    bool joined;
  };
  for (const Expected& e : {Expected{2, "the open one by name", 3, true}, Expected{4, "a wrong password", 4, false},
                            Expected{5, "no password", 4, false}, Expected{6, "its password", 4, true},
                            Expected{7, "a --channels name still", 2, true}}) {
    SCOPED_TRACE(e.what);
    if (e.joined) {
      auto* users = got[e.at].get_if<messages::UserListUpdate>();
      ASSERT_TRUE(users);
      EXPECT_EQ(users->channel_id, e.channel);
      ASSERT_EQ(users->users.size(), 1u);
      EXPECT_EQ(users->users[0].nickname, "Вася");
    } else {
      auto* denied = got[e.at].get_if<messages::ChannelJoinDenied>();
      ASSERT_TRUE(denied);
      EXPECT_EQ(denied->channel_id, e.channel);
    }
  }
  ASSERT_TRUE(got[3].holds<messages::ChannelListUpdate>());
  EXPECT_EQ(got[3].as<messages::ChannelListUpdate>().channels.size(), 4u);
  auto denied_line = srv.proc.wait_for("JOIN-DENIED ", 5s);
  ASSERT_TRUE(denied_line);
  EXPECT_TRUE(denied_line->ends_with(" channel=4")) << *denied_line;
}

TEST(TestServer, BothEndsOfTheControlConnectionSendWithoutDelay) {
  Server srv({"--transport", "nn", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  asio::io_context io;
  std::optional<tl::expected<net::ServerConnection, std::string>> conn;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        conn.emplace(co_await net::connect_and_login("x", std::nullopt, fmt::format("127.0.0.1:{}", srv.port), net::UdpToken{},
                                                     net::ConnectOptions::from_build()));
      },
      asio::detached);
  io.run_for(10s);
  ASSERT_TRUE(conn.has_value()) << "no result within the bound";
  ASSERT_TRUE(conn->has_value()) << conn->error();
  const auto& client = *(*conn)->reader;
  EXPECT_EQ(nodelay_of(const_cast<tcp::socket&>(client).native_handle()), 1);
  ASSERT_TRUE(srv.proc.wait_for("LOGIN "));  // the server has accepted and served it
  const int server_fd = server_end_of(srv.proc.pid(), client);
  if (server_fd == -2) GTEST_SKIP() << "this system refuses pidfd_getfd on a child";
  ASSERT_GE(server_fd, 0) << "the server's end was not found";
  EXPECT_EQ(nodelay_of(server_fd), 1);
  ::close(server_fd);
}

}  // namespace

namespace {

// The account side: a site-login offer on the test web origin with a code,
// the outside provider without an address, e-mail login against the
// accounts file and registration, and RECV lines without the password.
TEST(TestServer, AccountsAnswerLoginsAndNeverPrintThePassword) {
  const std::string accounts = ::testing::TempDir() + "/accounts.txt";
  {
    std::ofstream f(accounts);
    f << "# test accounts\nanna@mail.test пароль-Анны 42\n";
  }
  Server srv({"--transport", "plain", "--accounts", accounts, "--web-origin", "https://web.test:8443", "--time-limit", "20"});
  ASSERT_NE(srv.port, 0);
  auto got = exchange(srv.port,
                      {login("Анна"), messages::BeginSiteLoginV2{"pk"}, messages::RequestYandexAuthUrl{},
                       messages::AuthLogin{"anna@mail.test", "пароль-Анны 42"}, messages::AuthLogin{"anna@mail.test", "wrong-pass"},
                       messages::AuthRegister{"anna@mail.test", "другой-пароль"}, messages::AuthRegister{"new@mail.test", "новый-пароль"}},
                      7);
  ASSERT_EQ(got.size(), 7u);
  ASSERT_TRUE(got[1].holds<messages::SiteLoginOffer>());
  const auto& offer = got[1].as<messages::SiteLoginOffer>();
  EXPECT_EQ(offer.url, "https://web.test:8443/login/tv?c=" + offer.user_code);
  EXPECT_EQ(offer.user_code.size(), 9u);
  ASSERT_TRUE(got[2].holds<messages::YandexAuthUrl>());
  EXPECT_FALSE(got[2].as<messages::YandexAuthUrl>().url);
  struct Want {
    bool ok;
    std::optional<std::string> error;
  };
  const Want want[] = {{true, std::nullopt}, {false, "Неверная почта или пароль"}, {false, "Эта почта уже зарегистрирована"},
                       {true, std::nullopt}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(got[3 + i].holds<messages::AuthResult>());
    const auto& r = got[3 + i].as<messages::AuthResult>();
    EXPECT_EQ(r.ok, want[i].ok);
    EXPECT_EQ(r.error, want[i].error);
    EXPECT_EQ(r.token.has_value(), want[i].ok);
  }
  ASSERT_TRUE(srv.proc.wait_for("AUTH ok email=6e6577"));
  int recv = 0;
  for (const auto& l : srv.proc.lines()) {
    for (const char* secret : {"пароль", "wrong-pass", "d0bfd0b0", "77726f6e67"}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    if (l.starts_with("RECV Auth")) ++recv;
  }
  EXPECT_EQ(recv, 4);
}

// Each channel has a key of its own, made at its first join (the login's
// channel counts as one) and the same for every later join of it;
// --voice-exclusive sets `exclusive` in them.
TEST(TestServer, EveryJoinBringsItsChannelsOwnMediaKey) {
  struct Case {
    const char* flag;
    bool exclusive;
  };
  for (const Case& c : {Case{"--voice", false}, Case{"--voice-exclusive", true}}) {
    SCOPED_TRACE(c.flag);
    Server srv({"--transport", "plain", c.flag, "--channels", "Лобби,Штаб", "--time-limit", "20"});
    ASSERT_NE(srv.port, 0);
    auto got = exchange(srv.port,
                        {login("Вася"), messages::JoinChannel{1, std::nullopt}, messages::JoinChannel{2, std::nullopt},
                         messages::JoinChannel{1, std::nullopt}},
                        10);
    std::vector<messages::ChannelMediaKey> keys;
    for (const auto& m : got)
      if (auto* k = m.get_if<messages::ChannelMediaKey>()) keys.push_back(*k);
    // The login's channel, then the three joins.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].channel_id, 1u);
    EXPECT_EQ(keys[1].channel_id, 1u);
    EXPECT_EQ(keys[2].channel_id, 2u);
    EXPECT_EQ(keys[3].channel_id, 1u);
    EXPECT_EQ(keys[0].key, keys[1].key) << "a channel keeps its key";
    EXPECT_EQ(keys[0].key, keys[3].key);
    EXPECT_NE(keys[0].key, keys[2].key) << "a key per channel";
    for (const auto& k : keys) EXPECT_EQ(k.exclusive, c.exclusive);
  }
}

}  // namespace
