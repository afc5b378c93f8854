// The session loop in virtual time against an in-process server on
// loopback: the server's frames are real, every timing rule of the session
// reads a ManualClock that the test moves. Nothing here sleeps on the
// session's behalf; the io_context is only run for short real slices so
// loopback bytes can arrive.

#include "net/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "history/history.h"
#include "net/dispatch/dispatch.h"

#include "session_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using namespace testrig;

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
    // The loop's first tick pings at once: from then on its ticks keep
    // their phase to t0, however late the slices ran on this machine.
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 1; }));
    rig.advance_to(c.last_frame_at);
    srv.send(messages::Notice{"ещё жив"});
    // The frame must be in before time moves on, however slow the machine.
    ASSERT_TRUE(rig.slice_until([&] {
      return rig.parts.state->read([](const state::State& st) {
        return std::any_of(st.lines->begin(), st.lines->end(), [](const auto& l) { return l->body == "ещё жив"; });
      });
    }));
    rig.advance_to(32s);
    if (c.lost_at_32s) {
      ASSERT_TRUE(rig.end);
      EXPECT_EQ(rig.end->kind, SessionEnd::Kind::Lost);
      EXPECT_EQ(rig.end->reason, "сервер не отвечает — обрыв связи");
      EXPECT_EQ(rig.ended_at - rig.t0, 32s);
      EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "[net] сервер молчит 30001 мс — считаю связь потерянной"), rig.log.end());
    } else {
      EXPECT_FALSE(rig.end);
      // The tick at 32 s still pinged (its frame may need a few more real
      // slices to reach the server; virtual time stays at 32 s meanwhile).
      EXPECT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) >= 5u; }));
      EXPECT_EQ(srv.count(messages::Ping::tag), 5u);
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
    rig.parts.state->change_quietly([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 2}; });
    // The build's own return target: "Штаб" is listed as #2 once logged in,
    // and the user is in #1.
    FakeServer srv(rig.io);
    rig.start(srv.address());
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 1; }));  // the loop runs
    rig.advance_to(c.login_at);
    srv.send(login_ok(srv.voice_port(), {{1, "Лобби"}, {2, "Штаб"}}));
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::JoinChannel::tag) == 1; }));
    rig.advance_to(15999ms);
    EXPECT_EQ(srv.count(messages::JoinChannel::tag), 1u);
    rig.advance_to(16s);
    rig.slice_until([&] { return srv.count(messages::JoinChannel::tag) >= c.joins_at_16s; });
    EXPECT_EQ(srv.count(messages::JoinChannel::tag), c.joins_at_16s);
    if (c.joins_at_16s == 1) {
      rig.advance_to(24s);
      rig.slice_until([&] { return srv.count(messages::JoinChannel::tag) >= 2u; });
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
  rig.slice_until([&] { return srv.count(messages::Ping::tag) >= 8u; });  // the last may still be on its way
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
    rig.slice_until([&] { return srv.count(messages::AuthToken::tag) >= (c.own ? 1u : 0u); });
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
  rig.options.take_recent = [&] {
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
  EXPECT_EQ(rig.parts.state->read([](const state::State& st) { return st.rtt_ms; }), 250u);
  srv.send(messages::Pong{});  // no Ping pending: nothing changes
  rig.advance_to(300ms);
  EXPECT_EQ(rig.parts.state->read([](const state::State& st) { return st.rtt_ms; }), 250u);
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
  rig.parts.state->change_quietly([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 2}; });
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

TEST(Session, AnEmptySeamIsTheBuildsOwn) {
  // A seam that is set stays as given; the empty ones get the build's own.
  int dispatched = 0;
  SessionHooks given;
  given.apply_server_msg = [&](const messages::ControlMsg&, const StateHandle&, const RepaintHook&) { return ++dispatched, false; };
  const SessionHooks filled = with_own_seams(given);
  EXPECT_TRUE(filled.apply_server_msg && filled.start_udp_receive && filled.upload_command && filled.transfer && filled.upload_pending &&
              filled.upload_step);
  (void)filled.apply_server_msg(messages::Pong{}, state::make_shared_state(), {});
  EXPECT_EQ(dispatched, 1);

  // A session with no seams at all still runs its loop and applies what the
  // server sends.
  SessionRig rig;
  rig.options.hooks = SessionHooks{};
  FakeServer srv(rig.io);
  rig.start(srv.address());
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port()));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
  srv.send(messages::Notice{"сервер на месте"});
  EXPECT_TRUE(rig.slice_until([&] {
    return rig.parts.state->read([](const state::State& st) {
      for (const auto& l : *st.lines)
        if (l->body == "сервер на месте") return true;
      return false;
    });
  }));
  EXPECT_FALSE(rig.end);
}

// The history disk hangs: the session still shows every chat line, pings
// and takes the Pong, and when the pool's scope ends (the network thread
// ending) the file holds every line received, in order.
TEST(Session, ChatAndPingsGoOnWhileTheHistoryDiskHangs) {
  SessionRig rig;
  rig.parts.state->change_quietly([](state::State& st) { st.chat_history = true; });
  FakeServer srv(rig.io);
  srv.auto_pong = false;
  constexpr std::uint64_t kLines = 100;
  auto shown = [&] {
    return rig.parts.state->read([](const state::State& st) {
      return static_cast<std::uint64_t>(std::count_if(st.lines->begin(), st.lines->end(), [](const auto& l) { return l->ts >= 1000; }));
    });
  };
  {
    BlockingRunnerScope pool{[](std::function<void()> job) { std::thread(std::move(job)).detach(); }};
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    struct Opener {
      std::promise<void>& p;
      bool done = false;
      void operator()() {
        if (!done) p.set_value();
        done = true;
      }
      ~Opener() { (*this)(); }
    } opener{open};  // opened before the scope drains, whatever fails
    auto writer_waits = std::make_shared<std::promise<void>>();
    run_blocking_in_order([writer_waits, opened] {
      writer_waits->set_value();
      opened.wait();  // a disk that does not answer
    });
    ASSERT_EQ(writer_waits->get_future().wait_for(10s), std::future_status::ready);

    rig.start(srv.address());
    ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 1; }));
    srv.send(login_ok(srv.voice_port()));
    for (std::uint64_t i = 0; i < kLines; ++i)
      srv.send(messages::TextBroadcast{1, 3, "Анна", "строка " + std::to_string(i), 1000 + i, std::nullopt});
    ASSERT_TRUE(rig.slice_until([&] { return shown() == kLines; })) << shown() << " lines shown";
    rig.advance_to(250ms);
    srv.send(messages::Pong{});
    EXPECT_TRUE(rig.slice_until([&] { return rig.parts.state->read([](const state::State& st) { return st.rtt_ms; }).has_value(); }));
    rig.advance_to(8s);
    EXPECT_TRUE(rig.slice_until([&] { return srv.count(messages::Ping::tag) == 2; })) << "the next keep-alive tick";
    EXPECT_FALSE(std::filesystem::exists(history::file_path(srv.address(), "Лобби", 1))) << "written past the hung writer";
    opener();
  }
  const auto lines = history::load(srv.address(), "Лобби", 1);
  ASSERT_EQ(lines.size(), kLines);
  for (std::uint64_t i = 0; i < kLines; ++i) {
    EXPECT_EQ(lines[i].ts, 1000 + i);
    EXPECT_EQ(lines[i].body, "строка " + std::to_string(i));
  }
}

}  // namespace
}  // namespace net
