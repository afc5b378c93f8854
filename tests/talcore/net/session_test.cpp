// The session loop in virtual time against an in-process server on
// loopback: the server's frames are real, every timing rule of the session
// reads a ManualClock that the test moves. Nothing here sleeps on the
// session's behalf; the io_context is only run for short real slices so
// loopback bytes can arrive.

#include "net/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fstream>

#include "crypto/blob.h"
#include "crypto/noise.h"
#include "messages/codec.h"
#include "net/frame_io.h"
#include "net/select.h"
#include "support/scratch.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// The server side: NN responder, then sealed frames. Writes are made
// synchronously from the test thread between slices of the io_context.
class FakeServer {
 public:
  // `nk`: answer as an own server (NK with the test build's static key).
  explicit FakeServer(asio::io_context& io, bool handshake = true, bool nk = false)
      : io_(io), acc_(io, {asio::ip::address_v4::loopback(), 0}), udp_(io, {asio::ip::address_v4::loopback(), 0}), nk_(nk) {
    asio::co_spawn(io, serve(this, handshake), asio::detached);
  }
  std::string address() const { return fmt::format("127.0.0.1:{}", acc_.local_endpoint().port()); }
  std::uint16_t voice_port() const { return udp_.local_endpoint().port(); }

  void send(const messages::ControlMsg& m) {
    auto enc = messages::encode_control_msg(m);
    ASSERT_TRUE(enc);
    auto sealed = crypto::seal_blob(*noise_, *enc);
    ASSERT_TRUE(sealed);
    // One write: a split one would wait for the peer's delayed ACK (Nagle).
    auto len = frame_length_bytes(sealed->size());
    Bytes frame(len.begin(), len.end());
    frame.insert(frame.end(), sealed->begin(), sealed->end());
    asio::write(*sock_, asio::buffer(frame));
  }
  bool connected() const { return noise_.has_value(); }
  // Tags of what the client sent, in order.
  std::vector<std::size_t> tags() const {
    std::vector<std::size_t> t;
    for (auto& m : got) t.push_back(m.index());
    return t;
  }
  std::size_t count(std::size_t tag) const {
    std::size_t n = 0;
    for (auto& m : got) n += m.index() == tag;
    return n;
  }
  std::size_t datagrams() {
    std::size_t n = 0;
    std::error_code ec;
    while (udp_.available(ec) > 0) {
      std::array<std::uint8_t, 2048> b;
      udp_.receive(asio::buffer(b), 0, ec);
      ++n;
    }
    return n;
  }

  std::vector<messages::ControlMsg> got;
  bool auto_pong = true;
  bool closed = false;

 private:
  static asio::awaitable<void> serve(FakeServer* self, bool handshake) {
    auto [ec, s] = co_await self->acc_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    self->sock_ = std::make_shared<asio::ip::tcp::socket>(std::move(s));
    self->sock_->set_option(asio::ip::tcp::no_delay(true));
    auto first = co_await read_frame(*self->sock_);
    if (first.kind != ReadOutcome::Kind::Frame) co_return;
    if (!handshake) {
      co_await read_frame(*self->sock_);  // silent until the client goes
      self->closed = true;
      co_return;
    }
    auto hs = self->nk_ ? crypto::responder_nk(crypto::SecretKey(fixture_key())) : crypto::responder_nn();
    if (!hs || !crypto::read_handshake(*hs, first.frame)) co_return;
    auto second = crypto::write_handshake(*hs);
    auto len = frame_length_bytes(second->size());
    asio::write(*self->sock_, asio::buffer(len));
    asio::write(*self->sock_, asio::buffer(*second));
    auto t = crypto::into_transport(std::move(*hs));
    self->noise_.emplace(std::move(*t));
    for (;;) {
      auto r = co_await read_frame(*self->sock_);
      if (r.kind != ReadOutcome::Kind::Frame) break;
      auto plain = crypto::open_blob(*self->noise_, r.frame);
      if (!plain) break;
      auto msg = messages::decode_control_msg(*plain);
      if (!msg) break;
      const bool ping = msg->holds<messages::Ping>();
      self->got.push_back(std::move(*msg));
      if (ping && self->auto_pong) self->send(messages::Pong{});
    }
    self->closed = true;
  }

  // The private half of the build's default pinned server key.
  static crypto::Bytes32 fixture_key() {
    std::ifstream f(std::string(TAL_TEST_SOURCE_DIR) + "/tests/e2e/fixtures/server_static_key.hex");
    std::string hex;
    f >> hex;
    crypto::Bytes32 k{};
    for (std::size_t i = 0; i < k.size() && 2 * i + 1 < hex.size(); ++i) k[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return k;
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor acc_;
  asio::ip::udp::socket udp_;
  std::shared_ptr<asio::ip::tcp::socket> sock_;
  std::optional<crypto::NoiseSession> noise_;
  bool nk_ = false;
};

struct SessionRig {
  // The dispatcher writes the client log: keep it in a scratch folder.
  tal_test::ScratchDir appdata;
  tal_test::EnvOverride appdata_env{"APPDATA", appdata.path().string()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  MonoTime t0 = clock->mono_now();
  asio::io_context io;
  NetThreadParts parts;
  NetServices services;
  Sender<NetCommand> cmd_tx;
  Sender<Bytes> voice_tx, sound_tx;
  Sender<std::uint8_t> speaking_tx;
  Sender<EncodedVideoFrame> video_tx;
  SessionOptions options;
  std::vector<std::string> log;
  std::optional<SessionEnd> end;
  MonoTime ended_at{};
  std::optional<SessionArgs> args;

  explicit SessionRig(bool close_media = false) {
    parts.state = state::make_shared_state();
    auto [c_tx, c_rx] = make_channel<NetCommand>();
    cmd_tx = std::move(c_tx);
    parts.commands = std::move(c_rx);
    auto [v_tx, v_rx] = make_channel<Bytes>();
    auto [s_tx, s_rx] = make_channel<Bytes>();
    auto [k_tx, k_rx] = make_channel<std::uint8_t>();
    auto [d_tx, d_rx] = make_channel<EncodedVideoFrame>();
    if (!close_media) {
      voice_tx = std::move(v_tx);
      sound_tx = std::move(s_tx);
      speaking_tx = std::move(k_tx);
      video_tx = std::move(d_tx);
    }  // else every sender goes now: the four channels are closed
    parts.voice_frames = std::move(v_rx);
    parts.shared_sound = std::move(s_rx);
    parts.speaking = std::move(k_rx);
    parts.video = std::move(d_rx);
    parts.voice_prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
    parts.ptt_key_held = std::make_shared<std::atomic<bool>>(false);
    parts.speaking_resend = std::make_shared<std::atomic<bool>>(false);
    services.workers = io.get_executor();
    services.clocks = Clocks::manual(clock);
    services.log = [this](std::string_view l) { log.emplace_back(l); };
    options.select_seed = 11;
    options.turns = std::make_shared<std::atomic<std::uint64_t>>(0);
    options.hooks.take_recent = [] { return std::vector<std::string>{}; };
  }

  void start(const std::string& address) {
    args.emplace(SessionArgs{address, "Вася", std::nullopt, parts, services});
    asio::co_spawn(io, run_session(*args, options), [this](std::exception_ptr e, SessionEnd r) {
      if (e) std::rethrow_exception(e);
      end = std::move(r);
      ended_at = clock->mono_now();
    });
    slice();
  }
  // One short real slice: loopback bytes arrive, handlers run.
  void slice(std::chrono::milliseconds d = 30ms) {
    io.restart();
    io.run_for(d);
  }
  template <class F>
  bool slice_until(F&& cond) {
    for (int i = 0; i < 200 && !cond(); ++i) slice(10ms);
    return cond();
  }
  // Moves virtual time to `t0 + at`, stopping at every armed deadline on
  // the way so that each timer fires at its own instant.
  void advance_to(MonoDuration at) {
    const MonoTime target = t0 + at;
    for (int i = 0; i < 10'000 && !end; ++i) {
      auto d = clock->next_deadline();
      if (!d || *d > target) break;
      clock->advance_to(*d);
      slice();
    }
    clock->advance_to(target);
    slice();
  }
  MonoDuration now() const { return clock->mono_now() - t0; }
};

messages::LoginOk login_ok(std::uint16_t voice_port, std::vector<std::pair<std::uint32_t, std::string>> channels = {{1, "Лобби"}}) {
  messages::LoginOk ok;
  ok.session_id = 7000;
  ok.your_user = 100;
  ok.voice_key.fill(7);
  ok.voice_port = voice_port;
  for (auto& [id, name] : channels) {
    messages::ChannelInfo ch;
    ch.id = id;
    ch.name = name;
    ok.channels.push_back(ch);
  }
  return ok;
}

TEST(Session, SilenceOfMoreThanThirtySecondsEndsTheSession) {
  struct Case {
    const char* name;
    MonoDuration last_frame_at;
    bool lost_at_32s;
  };
  // Ticks come at 0, 8, 16, 24, 32 s after connect; the tick at 32 s sees
  // 32 s minus the time of the last frame.
  const Case cases[] = {{"30,000 ms is still alive", 2000ms, false}, {"30,001 ms is lost", 1999ms, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    FakeServer srv(rig.io);
    srv.auto_pong = false;
    rig.start(srv.address());
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
    rig.advance_to(c.last_frame_at);
    srv.send(messages::Notice{"ещё жив"});
    rig.slice();
    rig.advance_to(32s);
    if (c.lost_at_32s) {
      ASSERT_TRUE(rig.end);
      EXPECT_EQ(rig.end->kind, SessionEnd::Kind::Lost);
      EXPECT_EQ(rig.end->reason, "сервер не отвечает — обрыв связи");
      EXPECT_EQ(rig.ended_at - rig.t0, 32s);
      EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "[net] сервер молчит 30001 мс — считаю связь потерянной"), rig.log.end());
    } else {
      EXPECT_FALSE(rig.end);
      EXPECT_EQ(srv.count(messages::Ping::tag), 5u);  // the tick at 32 s still pinged
      rig.advance_to(40s);
      ASSERT_TRUE(rig.end);
      EXPECT_EQ(rig.end->reason, "сервер не отвечает — обрыв связи");
    }
  }
}

TEST(Session, ConnectDeadlineIsFifteenSecondsWhateverCommandsArrive) {
  SessionRig rig;
  FakeServer srv(rig.io, /*handshake=*/false);
  rig.start(srv.address());
  for (int s = 1; s < 15; ++s) {
    rig.cmd_tx.send(cmd::RefreshServers{});
    rig.voice_tx.send(Bytes{1, 2, 3});
    rig.advance_to(std::chrono::seconds(s));
  }
  rig.advance_to(14999ms);
  EXPECT_FALSE(rig.end);
  rig.advance_to(15s);
  ASSERT_TRUE(rig.end);
  EXPECT_EQ(rig.end->kind, SessionEnd::Kind::Lost);
  EXPECT_EQ(rig.end->reason, "сервер не отвечает (таймаут подключения)");
  EXPECT_EQ(rig.ended_at - rig.t0, 15s);
  EXPECT_EQ(rig.parts.voice_frames.size(), 0u);  // dropped while connecting
  EXPECT_TRUE(rig.slice_until([&] { return srv.closed; }));  // the attempt's socket is gone
}

TEST(Session, CommandsDuringTheConnectPhase) {
  struct Case {
    const char* name;
    std::optional<NetCommand> command;  // none: the channel closes
    SessionEnd::Kind want;
  };
  const Case cases[] = {
      {"Disconnect stops", NetCommand{cmd::Disconnect{}}, SessionEnd::Kind::Stop},
      {"Connect switches", NetCommand{cmd::Connect{"10.0.0.9:7001", "Петя", "пароль"}}, SessionEnd::Kind::Switch},
      {"a closed command channel stops", std::nullopt, SessionEnd::Kind::Stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    FakeServer srv(rig.io, /*handshake=*/false);
    rig.start(srv.address());
    rig.advance_to(3s);
    if (c.command) {
      rig.cmd_tx.send(*c.command);
    } else {
      rig.cmd_tx.reset();
    }
    rig.slice();
    ASSERT_TRUE(rig.end);
    EXPECT_EQ(rig.end->kind, c.want);
    EXPECT_EQ(rig.ended_at - rig.t0, 3s);  // at once, not at the deadline
    if (c.want == SessionEnd::Kind::Switch) {
      EXPECT_EQ(rig.end->address, "10.0.0.9:7001");
      EXPECT_EQ(rig.end->nickname, "Петя");
      EXPECT_EQ(rig.end->admin_pass, "пароль");
    }
  }
}

TEST(Session, ReturnToChannelIsRetriedOnlyAfterMoreThanNineSeconds) {
  struct Case {
    const char* name;
    MonoDuration login_at;  // the tick at 16 s looks 16 s - login_at after it
    std::size_t joins_at_16s;
  };
  const Case cases[] = {{"9.0 s: not yet", 7000ms, 1}, {"9.001 s: retried", 6999ms, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.parts.state->with_lock([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 2}; });
    // The return target of the desired channel, while the user is not in it.
    rig.options.hooks.rejoin_target = [](const state::State& st) {
      ReturnTarget t;
      if (st.desired && !st.in_desired_channel()) {
        t.kind = ReturnTarget::Kind::ById;
        t.channel_id = st.desired->channel_id;
      }
      return t;
    };
    FakeServer srv(rig.io);
    rig.start(srv.address());
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
    rig.advance_to(c.login_at);
    srv.send(login_ok(srv.voice_port(), {{1, "Лобби"}, {2, "Штаб"}}));
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::JoinChannel::tag) == 1; }));
    rig.advance_to(15999ms);
    EXPECT_EQ(srv.count(messages::JoinChannel::tag), 1u);
    rig.advance_to(16s);
    rig.slice();
    EXPECT_EQ(srv.count(messages::JoinChannel::tag), c.joins_at_16s);
    if (c.joins_at_16s == 1) {
      rig.advance_to(24s);
      rig.slice();
      EXPECT_EQ(srv.count(messages::JoinChannel::tag), 2u);  // the retry comes at the next tick
    }
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "[канал] возвращаю человека в канал #2"), 2);
    EXPECT_FALSE(rig.end);
  }
}

TEST(Session, WithEveryMediaSourceClosedAnIdleSessionTakesOnlyItsTimedTurns) {
  SessionRig rig(/*close_media=*/true);
  FakeServer srv(rig.io);
  rig.start(srv.address());
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port()));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
  const std::uint64_t after_login = rig.options.turns->load();
  // Real time passes, virtual time stands still: no turn at all.
  rig.slice(200ms);
  EXPECT_EQ(rig.options.turns->load(), after_login);
  rig.advance_to(60s);
  ASSERT_FALSE(rig.end);
  // A virtual minute: the ticks at 8..56 s and their Pongs, nothing else.
  const std::uint64_t minute = rig.options.turns->load() - after_login;
  EXPECT_EQ(srv.count(messages::Ping::tag), 8u);
  EXPECT_LE(minute, 14u + 2u) << "turns over a virtual minute";
  EXPECT_GE(minute, 14u);
  rig.slice(200ms);
  EXPECT_EQ(rig.options.turns->load() - after_login, minute);
}

TEST(Session, TokenTimerGivesTheTokenOnlyToOwnServersOneAndAHalfSecondsAfterLogin) {
  struct Case {
    const char* name;
    bool own;
  };
  const Case cases[] = {{"own server: AuthToken", true}, {"another server: dropped and logged", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.options.connect.own_hosts = c.own ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{};
    FakeServer srv(rig.io, true, /*nk=*/c.own);
    rig.start(srv.address());
    // Once the loop runs (its first tick pings at once): a command in the
    // connect phase would be dropped.
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 1; }));
    rig.cmd_tx.send(cmd::LoginWithToken{"секретный-токен"});
    rig.slice();
    rig.advance_to(2s);
    srv.send(login_ok(srv.voice_port()));
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
    rig.advance_to(3499ms);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         "[auth] сервер не выдал nonce — тихий вход без передачи токена невозможен, чужому серверу токен не отдаём"),
              0);
    EXPECT_EQ(srv.count(messages::AuthToken::tag), 0u);
    rig.advance_to(3500ms);
    rig.slice();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         "[auth] сервер не выдал nonce — тихий вход без передачи токена невозможен, чужому серверу токен не отдаём"),
              c.own ? 0 : 1);
    rig.advance_to(20s);
    ASSERT_EQ(srv.count(messages::AuthToken::tag), c.own ? 1u : 0u);
    if (c.own) {
      for (auto& m : srv.got) {
        if (auto* t = m.get_if<messages::AuthToken>()) {
          EXPECT_EQ(t->token, "секретный-токен");
        }
      }
    }
    for (const auto& l : rig.log) EXPECT_EQ(l.find("секретный-токен"), std::string::npos) << l;
    EXPECT_FALSE(rig.end);
  }
}

TEST(Session, KeepaliveShipsTheRecentLinesAndPongGivesTheRoundTrip) {
  SessionRig rig;
  std::vector<std::vector<std::string>> rings = {{"ТЕЛ-ГОЛОС-СТАТ: a", "ТЕЛ-ГОЛОС-СТАТ: b"}, {}, {"ТЕЛ-ГОЛОС-СТАТ: c"}};
  rig.options.hooks.take_recent = [&] {
    if (rings.empty()) return std::vector<std::string>{};
    auto r = rings.front();
    rings.erase(rings.begin());
    return r;
  };
  FakeServer srv(rig.io);
  srv.auto_pong = false;
  rig.start(srv.address());
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 1; }));
  rig.advance_to(250ms);
  srv.send(messages::Pong{});
  rig.slice();
  EXPECT_EQ(rig.parts.state->with_lock([](state::State& st) { return st.rtt_ms; }), 250u);
  srv.send(messages::Pong{});  // no Ping pending: nothing changes
  rig.advance_to(300ms);
  EXPECT_EQ(rig.parts.state->with_lock([](state::State& st) { return st.rtt_ms; }), 250u);
  rig.advance_to(16s);
  std::vector<std::string> shipped;
  for (auto& m : srv.got)
    if (auto* f = m.get_if<messages::Feedback>()) {
      EXPECT_EQ(f->kind, 1);
      EXPECT_FALSE(f->image);
      shipped.push_back(f->text);
    }
  EXPECT_EQ(shipped, (std::vector<std::string>{"ТЕЛ-ГОЛОС-СТАТ: a", "ТЕЛ-ГОЛОС-СТАТ: b", "ТЕЛ-ГОЛОС-СТАТ: c"}));
  // Each tick: lines first, then Ping.
  std::vector<std::size_t> order;
  for (auto t : srv.tags())
    if (t == messages::Feedback::tag || t == messages::Ping::tag) order.push_back(t);
  EXPECT_EQ(order, (std::vector<std::size_t>{62, 62, 17, 17, 62, 17}));
}

TEST(Session, VoiceWhileAwayFromTheDesiredChannelIsHeldWithOneLinePerFiveSeconds) {
  SessionRig rig;
  rig.parts.state->with_lock([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 2}; });
  FakeServer srv(rig.io);
  rig.start(srv.address());
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port(), {{1, "Лобби"}, {2, "Штаб"}}));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::JoinChannel::tag) == 1; }));
  (void)srv.datagrams();  // the hello
  const std::string held = "[канал] исходящий голос придержан: мы в #1, идёт возврат в намеренный канал";
  for (int i = 0; i < 3; ++i) rig.voice_tx.send({1, 2});
  rig.slice();
  rig.advance_to(4999ms);
  rig.voice_tx.send({3});
  rig.slice();
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), held), 1);
  rig.advance_to(5s);
  rig.voice_tx.send({4});
  rig.slice();
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), held), 2);
  EXPECT_EQ(srv.datagrams(), 0u);  // nothing left; the hello of the 0 s tick came before LoginOk
  // Once the server puts the user into the desired channel, voice leaves.
  messages::UserListUpdate ul;
  ul.channel_id = 2;
  srv.send(ul);
  rig.slice();
  rig.voice_tx.send({5});
  std::size_t n = 0;
  rig.slice_until([&] { n += srv.datagrams(); return n > 0; });
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace net
