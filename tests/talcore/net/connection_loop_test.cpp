// The connection loop in virtual time with a scripted fake session: every
// wait is a deadline on a ManualClock, which the driver jumps to when the
// loop sleeps. Nothing here sleeps.

#include "net/session/connection_loop.h"

#include "net/base/runtime_names.h"
#include "runtime/select.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <deque>
#include <fmt/format.h>

namespace net {
namespace {

using namespace std::chrono_literals;
using state::ConnStatus;

constexpr const char* kMain = "main.talvorin.test:7001";
constexpr const char* kReason = "сервер закрыл соединение";

struct Step {
  MonoDuration lasts;
  SessionEnd end;
  std::function<void()> before_end;  // e.g. a command the user sends meanwhile
};

// A download that stays busy for a virtual minute.
asio::awaitable<void> slow_download(int* started, std::shared_ptr<MonotonicClock> clock) {
  ++*started;
  co_await sleep_until(*clock, clock->now() + 60s);
}

struct Call {
  std::string address, nickname;
  std::optional<std::string> admin_pass;
  MonoDuration at;  // since the loop started
};

struct LoopRig {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  MonoTime t0 = clock->mono_now();
  asio::io_context io;
  NetThreadParts parts;
  NetServices services;
  Sender<NetCommand> cmd_tx;
  Sender<Bytes> voice_tx;
  std::vector<std::string> log;
  std::vector<ConnStatus> statuses;  // consecutive repeats folded
  std::deque<Step> script;
  std::vector<Call> calls;
  int downloads_started = 0;
  bool ended = false;

  LoopRig() {
    parts.state = state::make_shared_state();
    parts.repaint = RepaintHook([this] {
      auto s = parts.state->read([](const state::State& st) { return st.conn_status; });
      if (statuses.empty() || !(statuses.back() == s)) statuses.push_back(s);
    });
    auto [c_tx, c_rx] = make_unbounded_channel<NetCommand>();
    cmd_tx = std::move(c_tx);
    parts.commands = std::move(c_rx);
    auto [v_tx, v_rx] = make_unbounded_channel<Bytes>();
    voice_tx = std::move(v_tx);
    parts.voice_frames = std::move(v_rx);
    parts.shared_sound = make_unbounded_channel<Bytes>().second;  // closed at once: must not end or spin the loop
    parts.speaking = make_unbounded_channel<std::uint8_t>().second;
    parts.video = make_unbounded_channel<EncodedVideoFrame>().second;
    parts.voice_prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
    parts.ptt_key_held = std::make_shared<std::atomic<bool>>(false);
    parts.speaking_resend = std::make_shared<std::atomic<bool>>(false);
    services.workers = io.get_executor();
    services.clocks = Clocks::manual(clock);
    services.log = [this](std::string_view l) { log.emplace_back(l); };
    services.tasks.download_update = [this](StateHandle, RepaintHook, UpdateInstaller, std::string, std::uint64_t) {
      return slow_download(&downloads_started, services.clocks.mono);
    };
  }

  SessionRunner runner() {
    return [this](SessionArgs& a) -> asio::awaitable<SessionEnd> {
      calls.push_back({a.address, a.nickname, a.admin_pass, clock->mono_now() - t0});
      EXPECT_FALSE(script.empty()) << "more sessions than scripted";
      if (script.empty()) co_return SessionEnd::stop();
      Step s = std::move(script.front());
      script.pop_front();
      clock->advance(s.lasts);
      if (s.before_end) s.before_end();
      co_return std::move(s.end);
    };
  }

  void start() {
    asio::co_spawn(io, run_connection_loop(parts, services, runner(), LoopOptions{kMain, 42}), [this](std::exception_ptr e) {
      ended = true;
      if (e) std::rethrow_exception(e);
    });
  }
  // Runs until the loop waits with no deadline left (idle) or ends.
  void settle() {
    for (int i = 0; i < 10'000; ++i) {
      io.restart();
      io.poll();
      if (ended) return;
      auto d = clock->next_deadline();
      if (!d) return;
      clock->advance_to(*d);
    }
    ADD_FAILURE() << "loop did not settle";
  }
  void send(NetCommand c) { cmd_tx.send(std::move(c)); }
  ConnStatus status() { return parts.state->read([](const state::State& st) { return st.conn_status; }); }
};

ConnStatus reconnecting(std::string t) { return ConnStatus::reconnecting(std::move(t)); }
std::string backoff_text(int delay, int attempt) {
  return fmt::format("обрыв связи — переподключение через {} c (попытка {})", delay, attempt);
}

TEST(ConnectionLoop, MainServerFailingQuicklyFollowsTheReconnectTableAndGivesUp) {
  LoopRig rig;
  for (int i = 0; i < 11; ++i) rig.script.push_back({1s, SessionEnd::lost(kReason), {}});
  rig.start();
  rig.send(cmd::Connect{kMain, "Вася", std::nullopt});
  rig.settle();

  // Statuses: Connecting, then per loss the wait, then the next attempt.
  std::vector<ConnStatus> want = {ConnStatus::connecting()};
  const int waits[] = {1, 2, 4, 8, 16, 16, 16, 16, 16, 16};
  for (int n = 1; n <= 10; ++n) {
    want.push_back(reconnecting(backoff_text(waits[n - 1], n)));
    want.push_back(reconnecting(fmt::format("попытка {}…", n)));
  }
  want.push_back(ConnStatus::failed(std::string(kMain) + ": " + kReason + ". Переподключиться не удалось."));
  EXPECT_EQ(rig.statuses, want);
  EXPECT_FALSE(rig.parts.state->read([](const state::State& st) { return st.failover.has_value(); })) << "no failover happened";

  // Session starts: each loss takes 1 s, then the wait.
  ASSERT_EQ(rig.calls.size(), 11u);
  MonoDuration at = 0s;
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(rig.calls[i].at, at) << "connect " << i + 1;
    if (i < 10) at += 1s + std::chrono::seconds(waits[i]);
  }

  std::vector<std::string> want_log;
  for (int i = 1; i <= 11; ++i) {
    want_log.push_back(fmt::format("[net] подключаюсь к {}, попытка {}", kMain, i));
    want_log.push_back(fmt::format("[net] сеанс с {} завершён через 1 c: {}", kMain, kReason));
  }
  want_log.push_back(fmt::format("[net] сдаюсь: 10 попыток к {} впустую ({})", kMain, kReason));
  EXPECT_EQ(rig.log, want_log);
  EXPECT_FALSE(rig.ended);  // idle again, not ended
}

TEST(ConnectionLoop, OtherServerFailsOverAfterItsSecondQuickLossWithoutTheAdminPassword) {
  LoopRig rig;
  rig.parts.state->change_quietly([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 3}; });
  rig.script.push_back({2s, SessionEnd::lost(kReason), {}});
  rig.script.push_back({3s, SessionEnd::lost(kReason), {}});
  rig.script.push_back({1s, SessionEnd::stop(), {}});
  rig.start();
  rig.send(cmd::Connect{"10.1.2.3:7001", "Вася", "пароль-админа"});
  rig.settle();

  ASSERT_EQ(rig.calls.size(), 3u);
  EXPECT_EQ(rig.calls[0].address, "10.1.2.3:7001");
  EXPECT_EQ(rig.calls[0].admin_pass, "пароль-админа");
  EXPECT_EQ(rig.calls[1].at, 2s + 1s);  // one wait of 1 s
  EXPECT_EQ(rig.calls[2].address, kMain);
  EXPECT_EQ(rig.calls[2].at, 2s + 1s + 3s);  // at once
  EXPECT_EQ(rig.calls[2].nickname, "Вася");
  EXPECT_EQ(rig.calls[2].admin_pass, std::nullopt);  // not sent to another operator

  std::vector<ConnStatus> want = {ConnStatus::connecting(), reconnecting(backoff_text(1, 1)), reconnecting("попытка 1…"),
                                  reconnecting("10.1.2.3:7001 недоступен — подключаюсь к основному…"), ConnStatus::connecting(),
                                  ConnStatus::idle()};
  EXPECT_EQ(rig.statuses, want);
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                      fmt::format("[net] 10.1.2.3:7001 недоступен после 2 попыток — перехожу на {}", kMain)),
            rig.log.end());
  EXPECT_FALSE(rig.parts.state->read([](const state::State& st) { return st.desired.has_value(); }));
}

// A failover is seen: the notice names both servers and the reason from the
// moment of the switch, stays through every attempt on the main server and
// its give-up, and the final failure names the user's server first.
TEST(ConnectionLoop, FailoverNoticeStaysUntilTheUserActsAndTheGiveUpNamesTheUsersServer) {
  LoopRig rig;
  const std::string own = "10.1.2.3:7001";
  const std::string own_reason = "не удалось подключиться: сервер отказал в подключении (порт закрыт)";
  rig.script.push_back({1s, SessionEnd::lost(own_reason), {}});
  rig.script.push_back({1s, SessionEnd::lost(own_reason), {}});
  std::vector<std::optional<state::FailoverNotice>> seen;  // the notice as each main-server attempt starts
  for (int i = 0; i < 11; ++i)
    rig.script.push_back({1s, SessionEnd::lost(kReason), [&] {
                            seen.push_back(rig.parts.state->read([](const state::State& st) { return st.failover; }));
                          }});
  rig.start();
  rig.send(cmd::Connect{own, "Вася", std::nullopt});
  rig.settle();

  ASSERT_EQ(rig.calls.size(), 13u);
  const state::FailoverNotice want{own, own_reason, kMain};
  ASSERT_EQ(seen.size(), 11u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], want) << "main-server attempt " << i + 1;
  EXPECT_EQ(rig.parts.state->read([](const state::State& st) { return st.failover; }), want)
      << "the give-up keeps the notice: the way back is still offered";
  const ConnStatus last = rig.status();
  ASSERT_EQ(last.kind(), ConnStatus::Kind::Failed);
  EXPECT_EQ(last.text(), fmt::format("Ваш сервер {} недоступен ({}), основной {} — тоже: {}. Переподключиться не удалось.", own,
                                     own_reason, kMain, kReason));

  // The user picks a server: the notice goes, and the next give-up is about
  // that server alone.
  for (int i = 0; i < 11; ++i) rig.script.push_back({1s, SessionEnd::lost(kReason), {}});
  rig.send(cmd::Connect{kMain, "Вася", std::nullopt});
  rig.settle();
  EXPECT_FALSE(rig.parts.state->read([](const state::State& st) { return st.failover.has_value(); }));
  EXPECT_EQ(rig.status().text(), std::string(kMain) + ": " + kReason + ". Переподключиться не удалось.");
}

// Back to the user's server while the main one is waited for: Connect ends
// the failover at once, and Disconnect does too.
TEST(ConnectionLoop, ConnectOrDisconnectDuringTheStandInEndsTheFailover) {
  for (bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "Disconnect" : "Connect back");
    LoopRig rig;
    const std::string own = "10.1.2.3:7001";
    rig.script.push_back({1s, SessionEnd::lost(kReason), {}});
    rig.script.push_back({1s, SessionEnd::lost(kReason), {}});
    rig.script.push_back({1s, SessionEnd::lost(kReason), [&] {
                            // Sent while the main server's session runs; it is
                            // read in the back-off that follows.
                            if (disconnect) rig.send(cmd::Disconnect{});
                            else rig.send(cmd::Connect{own, "Вася", std::nullopt});
                          }});
    if (!disconnect) rig.script.push_back({1s, SessionEnd::stop(), {}});
    rig.start();
    rig.send(cmd::Connect{own, "Вася", std::nullopt});
    rig.settle();
    EXPECT_FALSE(rig.parts.state->read([](const state::State& st) { return st.failover.has_value(); }));
    ASSERT_EQ(rig.calls.size(), disconnect ? 3u : 4u);
    EXPECT_EQ(rig.calls[2].address, kMain);
    if (!disconnect) EXPECT_EQ(rig.calls[3].address, own);
  }
}

TEST(ConnectionLoop, SixteenSecondBoundary) {
  struct Case {
    const char* name;
    const char* address;
    std::vector<MonoDuration> losses;
    std::vector<std::string> waits;  // back-off texts in order
    bool fails_over;
  };
  const Case cases[] = {
      {"exactly 16 s is short", kMain, {16s, 16s}, {backoff_text(1, 1), backoff_text(2, 2)}, false},
      {"16.5 s resets the counters", kMain, {16s, 16500ms, 1s}, {backoff_text(1, 1), backoff_text(1, 1), backoff_text(2, 2)}, false},
      {"two 16 s losses elsewhere fail over", "10.1.2.3:7001", {16s, 16s}, {backoff_text(1, 1)}, true},
      {"a long loss between keeps another server", "10.1.2.3:7001", {16s, 17s, 16s}, {backoff_text(1, 1), backoff_text(1, 1), backoff_text(2, 2)},
       false},
      {"the main server in capitals counts as another one", "MAIN.talvorin.test:7001", {1s, 1s}, {backoff_text(1, 1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    for (std::size_t i = 0; i < c.losses.size(); ++i) {
      bool last = i + 1 == c.losses.size();
      rig.script.push_back({c.losses[i], SessionEnd::lost(kReason), last && !c.fails_over ? std::function<void()>([&rig] {
                                                                          rig.send(cmd::Disconnect{});
                                                                        })
                                                                                          : nullptr});
    }
    if (c.fails_over) rig.script.push_back({1s, SessionEnd::stop(), {}});
    rig.start();
    rig.send(cmd::Connect{c.address, "x", std::nullopt});
    rig.settle();
    std::vector<std::string> waits;
    for (auto& s : rig.statuses)
      if (s.kind() == ConnStatus::Kind::Reconnecting && s.text().rfind("обрыв", 0) == 0) waits.push_back(s.text());
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(rig.calls.back().address == kMain && std::string(c.address) != kMain, c.fails_over);
    EXPECT_EQ(rig.status(), ConnStatus::idle());
  }
}

TEST(ConnectionLoop, CommandsWhileBackingOff) {
  // Connect to the same address keeps the channel to return to and resets the
  // counters; to another address forgets it; Disconnect stops and goes idle.
  LoopRig rig;
  rig.parts.state->change_quietly([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 3}; });
  auto desired = [&] { return rig.parts.state->read([](const state::State& st) { return st.desired.has_value(); }); };
  rig.script.push_back({1s, SessionEnd::lost(kReason), [&] { rig.send(cmd::Connect{kMain, "y", std::nullopt}); }});
  rig.script.push_back({1s, SessionEnd::lost(kReason), [&] { rig.send(cmd::Connect{"10.9.9.9:7001", "z", std::nullopt}); }});
  rig.script.push_back({1s, SessionEnd::lost(kReason), [&] { rig.send(cmd::Disconnect{}); }});
  rig.start();
  rig.send(cmd::Connect{kMain, "x", std::nullopt});
  rig.io.poll();
  rig.settle();
  ASSERT_EQ(rig.calls.size(), 3u);
  EXPECT_EQ(rig.calls[1].nickname, "y");
  EXPECT_EQ(rig.calls[1].at, 1s);  // no wait: the Connect cut it short
  EXPECT_EQ(rig.calls[2].address, "10.9.9.9:7001");
  EXPECT_FALSE(desired());
  EXPECT_EQ(rig.status(), ConnStatus::idle());
  // Counters were reset by each Connect: both back-offs were first waits.
  std::vector<std::string> waits;
  for (auto& s : rig.statuses)
    if (s.kind() == ConnStatus::Kind::Reconnecting && s.text().rfind("обрыв", 0) == 0) waits.push_back(s.text());
  EXPECT_EQ(waits, (std::vector<std::string>{backoff_text(1, 1), backoff_text(1, 1), backoff_text(1, 1)}));
}

TEST(ConnectionLoop, KeepsDesiredChannelAcrossALossToTheSameServer) {
  LoopRig rig;
  rig.parts.state->change_quietly([](state::State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 3}; });
  bool kept_during_second = false;
  rig.script.push_back({1s, SessionEnd::lost(kReason), {}});
  rig.script.push_back({1s, SessionEnd::refused(), [&] {
                          kept_during_second = rig.parts.state->read([](const state::State& st) { return st.desired.has_value(); });
                        }});
  rig.start();
  rig.send(cmd::Connect{kMain, "x", std::nullopt});
  rig.settle();
  EXPECT_TRUE(kept_during_second);
  EXPECT_FALSE(rig.parts.state->read([](const state::State& st) { return st.desired.has_value(); }));  // Refused forgets it
}

TEST(ConnectionLoop, IdleServesLocalCommandsDropsMediaAndEndsWhenCommandsClose) {
  LoopRig rig;
  rig.start();
  rig.settle();
  auto rev = rig.parts.state->read([](const state::State& st) { return st.revision(); });
  rig.send(cmd::Disconnect{});  // nothing to stop: no change at all
  for (int i = 0; i < 5; ++i) rig.voice_tx.send(Bytes{1, 2, 3});
  rig.settle();
  EXPECT_EQ(rig.parts.state->read([](const state::State& st) { return st.revision(); }), rev);
  EXPECT_EQ(rig.parts.voice_frames.size(), 0u);  // taken and thrown away

  // InstallUpdate: nothing without an offer; with one, a single download
  // however often the user asks while it runs.
  rig.send(cmd::InstallUpdate{});
  rig.io.poll();
  EXPECT_EQ(rig.downloads_started, 0);
  rig.parts.state->change_quietly([](state::State& st) {
    st.update_url = "https://talvorin.example/upd.exe";
    st.update_size = 10;
  });
  rig.send(cmd::InstallUpdate{});
  rig.send(cmd::InstallUpdate{});
  rig.io.restart();
  rig.io.poll();
  EXPECT_EQ(rig.downloads_started, 1);
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "[update] обновление уже ставится — повторная команда пропущена"), 1);
  rig.settle();  // the first download ends (its minute passes)
  rig.send(cmd::InstallUpdate{});
  rig.io.restart();
  rig.io.poll();
  EXPECT_EQ(rig.downloads_started, 2);

  rig.cmd_tx.reset();
  rig.settle();
  EXPECT_TRUE(rig.ended);
}

}  // namespace
}  // namespace net
