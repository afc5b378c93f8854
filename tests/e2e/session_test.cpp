// The session loop against the test server in voice mode, over loopback:
// start-up messages, the authenticated hello, voice sealed under the key
// the media-key rules pick, the switch to media inside control messages,
// and voice relayed to a second member. Real clocks; the session runs on
// its own thread, the test reads the server's event lines.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "crypto/media.h"
#include "messages/codec.h"
#include "net/session/session.h"
#include "session_client.h"

namespace {

using namespace std::chrono_literals;

// The session client with a UDP receive hook that keeps every datagram.
struct Client : e2e::SessionClient {
  std::vector<net::Bytes> datagrams;  // what the UDP receive hook read; guarded by `mutex`
  net::MediaKeyHandle keys;

  Client(asio::io_context& io, state::VoicePrefs prefs) : SessionClient(io, std::move(prefs)) {
    // The receive task's stand-in: keep every datagram that reaches the socket.
    options.hooks.start_udp_receive = [this](net::UdpReceiveArgs a) -> net::UdpTaskAbort {
      {
        std::lock_guard g(mutex);
        keys = a.keys;
      }
      auto stop = std::make_shared<bool>(false);
      asio::co_spawn(a.executor, receive(this, a.socket, stop), asio::detached);
      return [stop, s = a.socket] {
        *stop = true;
        std::error_code ec;
        s->cancel(ec);
      };
    };
  }

  static asio::awaitable<void> receive(Client* self, std::shared_ptr<asio::ip::udp::socket> s, std::shared_ptr<bool> stop) {
    for (int i = 0; i < 10'000 && !*stop; ++i) {
      std::array<std::uint8_t, 2048> buf;
      auto [ec, n] = co_await s->async_receive(asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      std::lock_guard g(self->mutex);
      self->datagrams.emplace_back(buf.begin(), buf.begin() + n);
    }
  }

  // Polls `cond` under the client's mutex, 5 s at most.
  template <class F>
  bool eventually(F&& cond) {
    return wait_locked(cond, 5s);
  }
};

using e2e::IoThread;

// Declared after the clients: the io thread stops before they go, even
// when an assertion leaves a session running.
struct StopFirst {
  IoThread& t;
  ~StopFirst() { t.stop(); }
};

struct VoiceServer {
  tal_test::TestServer proc;
  std::string address;
  explicit VoiceServer(std::vector<std::string> extra = {})
      : proc({.voice = true, .time_limit_s = 30, .channels = "Лобби,Штаб", .extra = std::move(extra)}), address(proc.address()) {}
  // The first line read so far or from now on that starts with `prefix`
  // (wait_for alone skips what earlier waits have passed over).
  std::optional<std::string> seen_or_next(const std::string& prefix) {
    for (const auto& l : proc.lines())
      if (l.rfind(prefix, 0) == 0) return l;
    return proc.wait_for(prefix);
  }
  // The next VOICE line (the server's verdict on one packet).
  std::optional<std::string> next_voice() { return proc.wait_for("VOICE ", 3s); }
};

std::string key_hex(std::uint8_t fill) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += fmt::format("{:02x}", fill);
  return s;
}

state::VoicePrefs prefs(bool muted, bool voice_active, bool video_active) {
  state::VoicePrefs p;
  p.muted = muted;
  p.voice_active = voice_active;
  p.video_active = video_active;
  return p;
}

TEST(Session, StartsUpSendsAnAuthenticatedHelloAndSealsVoiceUnderTheChosenKey) {
  VoiceServer srv;
  ASSERT_FALSE(srv.address.empty());
  IoThread t;
  Client a(t.io, prefs(/*muted=*/true, /*voice_active=*/true, /*video_active=*/false));
  StopFirst stop_first{t};
  a.start(t.io, srv.address, "Вася");

  // After LoginOk, in this order (the keepalive's Ping may come anywhere).
  ASSERT_TRUE(srv.proc.wait_for("LOGIN "));
  std::vector<std::string> startup;
  while (startup.size() < 4) {
    auto l = srv.proc.wait_for("MSG ", 5s);
    ASSERT_TRUE(l);
    if (*l != "MSG 17") startup.push_back(*l);
  }
  EXPECT_EQ(startup, (std::vector<std::string>{"MSG 7", "MSG 68", "MSG 67", "MSG 113"}));  // SetMuted, history, voice, video off
  EXPECT_EQ(srv.seen_or_next("HELLO "), "HELLO v2 user=100 counter=1 mac=ok");

  // Voice opens under the session key of LoginOk.
  a.voice_tx.send({1, 2, 3});
  EXPECT_EQ(srv.next_voice(), "VOICE user=100 seq=1 channel=1 via=udp kind=voice opens=base");

  // A channel key that is not exclusive changes nothing for the sender.
  ASSERT_TRUE(srv.proc.write_line("media-key 1 " + key_hex(0x11) + " 0"));
  ASSERT_TRUE(srv.proc.wait_for("SENT media-key"));
  // The client has taken the key (its key slots show it).
  ASSERT_TRUE(a.wait_locked([&] {
    if (!a.keys) return false;
    const auto k = a.keys->copy();
    return k.current().present && k.current().key[0] == 0x11;
  }, 5s));
  a.voice_tx.send({4});
  EXPECT_EQ(srv.next_voice(), "VOICE user=100 seq=2 channel=1 via=udp kind=voice opens=base");

  // An exclusive one: from the next frame on only the channel key opens it.
  ASSERT_TRUE(srv.proc.write_line("media-key 1 " + key_hex(0x22) + " 1"));
  ASSERT_TRUE(srv.proc.wait_for("SENT media-key"));
  std::optional<std::string> verdict;
  std::uint32_t seq = 2;
  for (int i = 0; i < 50; ++i) {
    a.voice_tx.send({5, 6});
    ++seq;
    verdict = srv.next_voice();
    ASSERT_TRUE(verdict);
    if (verdict->find("opens=base") == std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(verdict, fmt::format("VOICE user=100 seq={} channel=1 via=udp kind=voice opens=channel", seq));
  a.sound_tx.send({9, 9});
  EXPECT_EQ(srv.next_voice(), "VOICE user=100 seq=1 channel=1 via=udp kind=shared opens=channel");

  // The server's first TcpMedia moves our media into control messages.
  ASSERT_TRUE(srv.proc.write_line("tcp-media 100"));
  ASSERT_TRUE(srv.proc.wait_for("SENT tcp-media"));
  for (int i = 0; i < 50; ++i) {
    a.voice_tx.send({7});
    ++seq;
    verdict = srv.next_voice();
    ASSERT_TRUE(verdict);
    if (verdict->find("via=tcp") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(verdict, fmt::format("VOICE user=100 seq={} channel=1 via=tcp kind=voice opens=channel", seq));
  a.voice_tx.send({8});
  EXPECT_EQ(srv.next_voice(), fmt::format("VOICE user=100 seq={} channel=1 via=tcp kind=voice opens=channel", seq + 1));
  EXPECT_TRUE(a.parts.state->read([](const state::State& s) { return s.tcp_fallback; }));

  a.cmd_tx.send(net::cmd::Disconnect{});
  ASSERT_TRUE(a.eventually([&] { return a.end.has_value(); }));
  std::lock_guard g(a.mutex);
  EXPECT_EQ(a.end->kind, net::SessionEnd::Kind::Stop);
  EXPECT_EQ(std::count(a.log.begin(), a.log.end(), "[net] исходящий UDP не работает — медиа через TCP-fallback"), 1);
}

TEST(Session, VoiceReachesTheOtherMemberOfTheChannel) {
  VoiceServer srv;
  ASSERT_FALSE(srv.address.empty());
  IoThread t;
  Client a(t.io, prefs(false, true, true));
  Client b(t.io, prefs(false, true, true));
  StopFirst stop_first{t};
  a.start(t.io, srv.address, "Вася");
  // Any HELLO that opens will do here: under load the first datagram can be
  // lost and a resent one (counter 2, 3…) is the one the server sees first.
  const auto hello_ok = [&](const std::string& prefix) {
    for (int i = 0; i < 6; ++i) {
      for (const auto& l : srv.proc.lines())
        if (l.rfind(prefix, 0) == 0 && l.ends_with(" mac=ok")) return true;
      if (!srv.proc.wait_for(prefix)) return false;
    }
    return false;
  };
  ASSERT_TRUE(hello_ok("HELLO v2 user=100"));
  b.start(t.io, srv.address, "Петя");
  ASSERT_TRUE(hello_ok("HELLO v2 user=101"));
  // The same frame until the server relays one: on a loaded machine the
  // first can go before the client has taken the server's answer to its
  // HELLO, and reach nobody.
  const net::Bytes frame{0x10, 0x20, 0x30, 0x40};
  bool relayed = false;
  for (int i = 0; i < 50 && !relayed; ++i) {
    a.voice_tx.send(frame);
    relayed = srv.proc.wait_for("RELAY from=100 to=101 via=udp", 200ms).has_value();
  }
  ASSERT_TRUE(relayed);
  ASSERT_TRUE(b.eventually([&] { return !b.datagrams.empty(); }));
  a.cmd_tx.send(net::cmd::Disconnect{});
  b.cmd_tx.send(net::cmd::Disconnect{});
  ASSERT_TRUE(a.eventually([&] { return a.end.has_value(); }));
  ASSERT_TRUE(b.eventually([&] { return b.end.has_value(); }));
  std::lock_guard g(b.mutex);
  auto pkt = messages::decode_media(b.datagrams.front());
  ASSERT_TRUE(pkt);
  auto* vp = std::get_if<messages::VoicePacket>(&*pkt);
  ASSERT_TRUE(vp);
  EXPECT_EQ(vp->user_id, 100u);
  EXPECT_GE(vp->seq, 1u);
  EXPECT_NE(vp->send_ms, 0u);
  // Sealed for b under the channel's key, which the server gave b with its
  // login; b's own session key does not open it.
  const auto keys = b.keys->copy();
  ASSERT_TRUE(keys.current().present);
  auto opened = crypto::open_voice(keys.current().key, vp->user_id, vp->seq, vp->opus);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, frame);
  EXPECT_FALSE(crypto::open_voice(keys.base(), vp->user_id, vp->seq, vp->opus));
}

}  // namespace
