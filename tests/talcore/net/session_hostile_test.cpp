// A hostile server against the real session: broken frames after login end
// the session with their own cause in the client log, and floods of large
// texts or of private lines from ever new senders stay within the line
// budgets and are all consumed while the keepalive still gets through.
// Virtual time as in session_test; every real wait is bounded.

#include "net/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>

#include "crypto/media.h"
#include "history/history.h"
#include "net/session/connection_loop.h"
#include "net/dispatch/dispatch.h"
#include "net/transfers/transfers.h"
#include "net/media/udp_receive_loop.h"
#include "net/media/video_frag.h"
#include "net/ports/device_key.h"
#include "net/base/runtime.h"

#include "session_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using namespace testrig;

Bytes le32(std::uint32_t n) {
  auto a = frame_length_bytes(n);
  return Bytes(a.begin(), a.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes junk(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x5A ^ (i * 31));
  return b;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs slices until `cond` holds or a real-time bound passes (a hang guard,
// not a speed check).
template <class F>
bool slice_within(SessionRig& rig, std::chrono::seconds bound, F&& cond) {
  const auto stop = std::chrono::steady_clock::now() + bound;
  while (!cond() && std::chrono::steady_clock::now() < stop) rig.slice(5ms);
  return cond();
}

// Logs in: the server's LoginOk is in and the session has answered it.
void log_in(SessionRig& rig, FakeServer& srv) {
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port()));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
}

enum class After { Nothing, Close, Reset };

struct FaultCase {
  const char* name;
  std::function<void(FakeServer&)> fault;
  After after;
  const char* reason;
};

TEST(SessionFrameFaults, EachFaultAfterLoginIsLoggedWithItsOwnCause) {
  const FaultCase cases[] = {
      {"length 0", [](FakeServer& s) { s.send_raw(le32(0)); }, After::Nothing, "обрыв соединения: некорректная длина кадра"},
      {"length one over the limit", [](FakeServer& s) { s.send_raw(cat({le32(MAX_FRAME_LEN + 1), junk(64)})); }, After::Nothing,
       "обрыв соединения: некорректная длина кадра"},
      {"a 4 GiB length", [](FakeServer& s) { s.send_raw(cat({le32(0xFFFFFFFFu), junk(64)})); }, After::Nothing,
       "обрыв соединения: некорректная длина кадра"},
      {"text where a length belongs", [](FakeServer& s) { s.send_raw(text_bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n")); }, After::Nothing,
       "обрыв соединения: некорректная длина кадра"},
      {"junk under a valid length", [](FakeServer& s) { s.send_raw(cat({le32(200), junk(200)})); }, After::Nothing,
       "ошибка расшифровки"},
      {"sealed bytes that are no message", [](FakeServer& s) { s.send_sealed(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01}); }, After::Nothing,
       "ошибка декодирования"},
      {"body cut short, then closed", [](FakeServer& s) { s.send_raw(cat({le32(100), junk(50)})); }, After::Close,
       "обрыв соединения: данные оборвались на середине"},  // "early eof" stays in the log
      {"length cut short, then closed", [](FakeServer& s) { s.send_raw(Bytes{0x10, 0x00}); }, After::Close,
       "сервер закрыл соединение"},
      {"closed between frames", [](FakeServer&) {}, After::Close, "сервер закрыл соединение"},
      {"reset by the server", [](FakeServer&) {}, After::Reset, "обрыв соединения: соединение оборвалось"},  // the system's words stay in the log
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    std::filesystem::create_directories(rig.appdata.path() / "TALVORIN");  // the client log's folder, as the program has it
    FakeServer srv(rig.io);
    // The real connection loop around the real session: it writes the log line.
    asio::co_spawn(rig.io, run_connection_loop(rig.parts, rig.services, session_runner(rig.options), LoopOptions{"main.test:7001", 11}),
                   asio::detached);
    rig.cmd_tx.send(cmd::Connect{srv.address(), "Вася", std::nullopt});
    log_in(rig, srv);
    if (testing::Test::HasFatalFailure()) return;
    c.fault(srv);
    if (c.after == After::Close) srv.shutdown_send();
    if (c.after == After::Reset) srv.reset();
    const std::string prefix = "[net] сеанс с " + srv.address();
    auto ended = [&] {
      return std::any_of(rig.log.begin(), rig.log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    ASSERT_TRUE(slice_within(rig, 10s, ended));
    // Virtual time stood still: the session lasted 0 s.
    const std::string want = "[net] сеанс с " + srv.address() + " завершён через 0 c: " + c.reason;
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), want), 1) << fmt::format("{}", fmt::join(rig.log, "\n"));
    if (std::string_view(c.reason).find("данные оборвались") != std::string_view::npos) {
      // The frame layer's own word is kept for the log, beside the Russian one.
      std::ifstream in(rig.appdata.path() / "TALVORIN" / "client.log");
      std::stringstream client_log;
      client_log << in.rdbuf();
      EXPECT_NE(client_log.str().find("обрыв соединения: данные оборвались на середине (early eof)"), std::string::npos)
          << client_log.str();
    }
  }
}

TEST(SessionFlood, MegabyteTextsForTheCurrentChannelStayWithinTheLineBudget) {
  SessionRig rig;
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;

  // About four times the byte budget: enough to fill it, evict and keep
  // evicting; more texts only repeat the same steps.
  constexpr std::size_t kBody = 1'000'000;
  constexpr int kTexts = static_cast<int>(4 * state::kMaxLineBytes / kBody);
  const std::string filler(kBody - 6, 'x');
  auto body = [&](int i) { return fmt::format("{:06}", i) + filler; };
  for (int i = 0; i < kTexts; ++i) {
    // A few megabytes in flight at most: the test holds no gigabytes either.
    ASSERT_TRUE(slice_within(rig, 30s, [&] { return srv.queued_bytes() < (4u << 20) || rig.end; }));
    ASSERT_FALSE(rig.end) << rig.end->reason;
    srv.queue(messages::TextBroadcast{1, 3, "Анна", body(i), 10'000u + static_cast<std::uint64_t>(i), std::nullopt});
  }
  const std::string last = fmt::format("{:06}", kTexts - 1);
  auto newest = [&] {
    return rig.parts.state->read([](const state::State& st) { return st.lines->empty() ? std::string() : st.lines->back()->body.substr(0, 6); });
  };
  ASSERT_TRUE(slice_within(rig, 60s, [&] { return newest() == last; }));
  ASSERT_FALSE(rig.end);

  struct Kept {
    std::size_t lines = 0, bytes = 0, one = 0;
    std::string oldest;
  };
  const Kept k = rig.parts.state->read([](const state::State& st) {
    Kept r;
    for (const auto& l : *st.lines) r.bytes += state::line_bytes(*l);
    r.lines = st.lines->size();
    r.one = state::line_bytes(*st.lines->back());
    r.oldest = st.lines->front()->body.substr(0, 6);
    return r;
  });
  EXPECT_LE(k.bytes, state::kMaxLineBytes);
  EXPECT_GT(k.bytes + k.one, state::kMaxLineBytes) << "the budget keeps as many of the newest as fit";
  EXPECT_GE(k.one, kBody);
  // The kept ones are the newest, without a gap.
  EXPECT_EQ(k.oldest, fmt::format("{:06}", kTexts - static_cast<int>(k.lines)));
}

TEST(SessionFlood, PrivateLinesFromManyNewSendersAreAllConsumedAndThePingStillGetsItsPong) {
  SessionRig rig;
  FakeServer srv(rig.io);
  srv.auto_pong = false;  // the first Ping stays unanswered: the round trip is the flood's
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(rig.parts.state->read([](const state::State& st) { return st.rtt_ms; }));

  constexpr std::uint64_t kSenders = 20'000, kBatch = 500, kFirst = 1'000'000;
  auto private_from = [](std::uint64_t from) {
    return messages::PrivateBroadcast{from, fmt::format("гость{}", from), 100, "Вася", "привет", 50'000 + from};
  };
  std::size_t pings_before = 0;
  for (std::uint64_t i = 0; i < kSenders; ++i) {
    if (i % kBatch == 0) {
      ASSERT_TRUE(slice_within(rig, 30s, [&] { return srv.queued_bytes() < (256u << 10) || rig.end; }));
    }
    ASSERT_FALSE(rig.end) << rig.end->reason;
    if (i == kSenders / 2) {
      // Half way: the next keepalive tick pings; the Pong goes out behind
      // the half already queued and ahead of the rest.
      srv.auto_pong = true;
      pings_before = srv.count(messages::Ping::tag);
      rig.advance_to(8s);
      ASSERT_TRUE(slice_within(rig, 30s, [&] { return srv.count(messages::Ping::tag) > pings_before || rig.end; }));
    }
    srv.queue(private_from(kFirst + i));
  }
  const std::uint64_t last = kFirst + kSenders - 1;
  auto consumed = [&] {
    return rig.parts.state->read([&](const state::State& st) { return st.private_chats->contains(last); });
  };
  ASSERT_TRUE(slice_within(rig, 60s, consumed));
  ASSERT_FALSE(rig.end);
  rig.parts.state->read([&](const state::State& st) {
    EXPECT_TRUE(st.rtt_ms.has_value()) << "the Pong behind the flood was not taken";
    EXPECT_LE(st.private_chats->size(), state::kMaxPrivatePartners);
    EXPECT_EQ(st.private_names.count(last), 1u);
    return 0;
  });
}

// A device key whose binding requests stay open until the test lets them
// finish: counts each request and the tokens asked.
class HeldBindingKey final : public DeviceKey {
 public:
  explicit HeldBindingKey(asio::io_context& io) : gate_(io) { gate_.expires_at(asio::steady_timer::time_point::max()); }
  bool is_bound(std::string_view) override { return false; }
  asio::awaitable<tl::expected<void, std::string>> bind(std::string token) override {
    tokens.push_back(token);
    ++open;
    co_await gate_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    --open;
    co_return tl::unexpected(std::string("провайдер не ответил"));
  }
  void finish_all() { gate_.cancel(); }
  std::string sign_hex(messages::ByteView) override { return std::string(128, '0'); }
  std::string public_key_hex() override { return std::string(64, '0'); }
  std::vector<std::string> tokens;
  int open = 0;

 private:
  asio::steady_timer gate_;
};

// A server repeating AuthResult with a token (30 a second, here 30 at
// once): one binding request, not 30. A token that comes while it is open
// is kept and asked for once it has ended and the spacing has passed; the
// token asked last is not asked again; another after that gets its own.
TEST(SessionFlood, RepeatedAuthResultsStartOneDeviceKeyBindingAtATime) {
  SessionRig rig;
  auto key = std::make_shared<HeldBindingKey>(rig.io);
  rig.options.device_key = key;
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  auto auth = [](std::string token) { return messages::AuthResult{true, {}, std::move(token), "a@b.test", {}, {}}; };
  for (int i = 0; i < 30; ++i) srv.queue(auth("токен-А"));
  ASSERT_TRUE(slice_within(rig, 10s, [&] { return srv.queued_bytes() == 0; }));
  rig.slice(100ms);
  EXPECT_EQ(key->tokens, std::vector<std::string>{"токен-А"});
  // Another token while the first request is open: not now, but kept.
  srv.send(auth("токен-Б"));
  rig.slice(100ms);
  EXPECT_EQ(key->tokens.size(), 1u);
  key->finish_all();
  ASSERT_TRUE(slice_within(rig, 7s, [&] { return key->tokens.size() == 2; }));
  EXPECT_EQ(key->tokens.back(), "токен-Б");
  EXPECT_EQ(key->open, 1);
  key->finish_all();
  ASSERT_TRUE(slice_within(rig, 5s, [&] { return key->open == 0; }));
  // The token asked last, again: nothing to ask.
  for (int i = 0; i < 5; ++i) srv.send(auth("токен-Б"));
  rig.slice(kKeyBindingSpacing + 300ms);
  EXPECT_EQ(key->tokens.size(), 2u);
  // Another account's token once nothing is open: its own request.
  srv.send(auth("токен-В"));
  ASSERT_TRUE(slice_within(rig, 5s, [&] { return key->tokens.size() == 3; }));
  EXPECT_EQ(key->tokens.back(), "токен-В");
  key->finish_all();
  ASSERT_TRUE(slice_within(rig, 5s, [&] { return key->open == 0; }));
  EXPECT_FALSE(rig.end);
}

// A device key whose binding fails at once, as an unreachable provider
// does: counts each request and the tokens asked.
class FailingBindingKey final : public DeviceKey {
 public:
  bool is_bound(std::string_view) override { return false; }
  asio::awaitable<tl::expected<void, std::string>> bind(std::string token) override {
    tokens.push_back(std::move(token));
    co_return tl::unexpected(std::string("провайдер недоступен"));
  }
  std::string sign_hex(messages::ByteView) override { return std::string(128, '0'); }
  std::string public_key_hex() override { return std::string(64, '0'); }
  std::vector<std::string> tokens;
};

// A token storm: 100 AuthResults in a second, each with a new token, while
// every binding ends at once. At most two requests (the first token now,
// the newest after the spacing), and the newest is the one asked last.
TEST(SessionFlood, HundredNewTokensInASecondAskForAtMostTwoBindings) {
  SessionRig rig;
  auto key = std::make_shared<FailingBindingKey>();
  rig.options.device_key = key;
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    srv.send(messages::AuthResult{true, {}, "токен-" + std::to_string(i), "a@b.test", {}, {}});
    rig.slice(10ms);
  }
  const auto storm = std::chrono::steady_clock::now() - started;
  rig.slice(kKeyBindingSpacing + 1s);
  std::printf("[binding storm] %zu requests for 100 tokens sent in %lld ms\n", key->tokens.size(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(storm).count()));
  // The storm is meant to last about a second, inside one spacing: then at most
  // the first token and the newest are asked for. On a loaded machine the 100
  // slices may stretch past a spacing; each whole spacing more allows one more
  // request, never one per token.
  const auto spacings_passed = static_cast<std::size_t>(storm / kKeyBindingSpacing);
  EXPECT_LE(key->tokens.size(), 2u + spacings_passed) << ::testing::PrintToString(key->tokens);
  ASSERT_FALSE(key->tokens.empty());
  EXPECT_EQ(key->tokens.front(), "токен-0");
  EXPECT_EQ(key->tokens.back(), "токен-99") << "the newest token is asked for, not dropped";
  EXPECT_FALSE(rig.end);
}

// Media the server relays over the control connection, with a receive
// task that takes none of it: the relay holds its bound, the rest is
// dropped and counted, and the session goes on answering (the Pong after
// the flood gets its round trip).
TEST(SessionFlood, MediaOverTheControlConnectionPastItsQueueIsDroppedAndCounted) {
  SessionRig rig;
  std::optional<Receiver<Bytes>> relay;
  rig.options.hooks.start_udp_receive = [&relay](UdpReceiveArgs a) -> UdpTaskAbort {
    relay.emplace(std::move(a.tcp_media));  // a receive task that never takes
    return [] {};
  };
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(relay.has_value()) << "the session started no receive task";
  constexpr std::size_t kExtra = 100;
  for (std::size_t i = 0; i < kTcpMediaQueue + kExtra; ++i) srv.send(messages::MediaOverTcp{junk(200)});
  ASSERT_TRUE(slice_within(rig, 30s, [&] { return relay->size() + relay->dropped() == kTcpMediaQueue + kExtra; }))
      << relay->size() << " queued, " << relay->dropped() << " dropped";
  EXPECT_EQ(relay->size(), kTcpMediaQueue);
  EXPECT_EQ(relay->dropped(), kExtra);
  EXPECT_TRUE(rig.parts.state->read([](const state::State& st) { return st.tcp_fallback; }));
}

// ---------------------------------------------------------------- floods against the byte budgets
// Each flood below is far larger than its budget; the process's resident
// size (VmRSS) may grow by the budgets in play plus a stated margin for what
// is in flight (frames on the loopback, a frame being decoded, allocator
// slack), and the keepalive still gets its answer afterwards.

constexpr std::size_t kMiB = 1u << 20;
// In flight and slack: the server side's queue (a few MiB), frames being
// sealed, opened and decoded, the allocator's unreturned pages.
// Under AddressSanitizer freed blocks wait in its quarantine (256 MiB by
// default) before they are reused, and every touched page has its shadow
// (an eighth more): the process holds that much more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kFloodMargin = (96 + 384) * kMiB;
#else
constexpr std::size_t kFloodMargin = 96 * kMiB;
#endif

// ThreadSanitizer's shadow takes several times the memory it watches and
// slows the flood by an order of magnitude: there the figures say nothing,
// and the plain and AddressSanitizer builds check them.
#if defined(__SANITIZE_THREAD__)
#define TAL_SKIP_RSS_UNDER_TSAN() GTEST_SKIP() << "resident memory is not measured under ThreadSanitizer"
#else
#define TAL_SKIP_RSS_UNDER_TSAN() (void)0
#endif

std::size_t vm_rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::size_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

struct RssWatch {
  std::size_t base = vm_rss_bytes();
  std::size_t peak = base;
  void sample() { peak = std::max(peak, vm_rss_bytes()); }
  std::size_t growth() const { return peak > base ? peak - base : 0; }
};

// After a flood: the next keepalive tick's Ping gets its Pong through.
void expect_ping_answered(SessionRig& rig, FakeServer& srv) {
  rig.parts.state->change_quietly([](state::State& st) { st.rtt_ms.reset(); });
  const std::size_t pings = srv.count(messages::Ping::tag);
  rig.advance_to(rig.now() + 9s);
  ASSERT_TRUE(slice_within(rig, 30s, [&] { return srv.count(messages::Ping::tag) > pings || rig.end; }));
  ASSERT_TRUE(slice_within(rig, 30s, [&] { return rig.parts.state->read([](const state::State& st) { return st.rtt_ms.has_value(); }) || rig.end; }));
  EXPECT_FALSE(rig.end);
}

// Queues `m` once the server side holds less than `in_flight` bytes.
bool queue_paced(SessionRig& rig, FakeServer& srv, const messages::ControlMsg& m, std::size_t in_flight, RssWatch& rss) {
  if (!slice_within(rig, 30s, [&] { return srv.queued_bytes() < in_flight || rig.end; })) return false;
  rss.sample();
  if (rig.end) return false;
  srv.queue(m);
  return true;
}

TEST(SessionFloodRss, MegabyteLinesWithHistoryOnStayWithinTheLineAndHistoryQueueBudgets) {
  TAL_SKIP_RSS_UNDER_TSAN();
  SessionRig rig;
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  rig.parts.state->change_quietly([](state::State& st) {
    st.chat_history = true;
    st.history_quota_bytes = 0;
  });
  RssWatch rss;
  constexpr int kLines = 2'500;
  const std::string filler(1'000'000 - 6, 'x');
  for (int i = 0; i < kLines; ++i) {
    const messages::TextBroadcast m{1, 3, "Анна", fmt::format("{:06}", i) + filler, 10'000u + static_cast<std::uint64_t>(i), std::nullopt};
    ASSERT_TRUE(queue_paced(rig, srv, m, 4 * kMiB, rss)) << (rig.end ? rig.end->reason : "stalled");
  }
  const std::string last = fmt::format("{:06}", kLines - 1);
  ASSERT_TRUE(slice_within(rig, 60s, [&] {
    return rig.parts.state->read([](const state::State& st) { return st.lines->empty() ? std::string() : st.lines->back()->body.substr(0, 6); }) == last;
  }));
  rss.sample();
  EXPECT_LE(pending_history_bytes(), state::kMaxHistoryQueueBytes);
  flush_history_writes();
  rss.sample();
  std::printf("history flood: VmRSS grew by %zu MiB (bound %zu MiB)\n", rss.growth() / kMiB,
              (state::kMaxLineBytes + state::kMaxHistoryQueueBytes + kFloodMargin) / kMiB);
  EXPECT_LE(rss.growth(), state::kMaxLineBytes + state::kMaxHistoryQueueBytes + kFloodMargin);
  // The history file was written and kept under its cap.
  const auto file = history::file_path(srv.address(), "Лобби", 1);
  std::error_code ec;
  EXPECT_LE(std::filesystem::file_size(file, ec), history::kHalveAboveBytes + 2 * kMiB);
  EXPECT_FALSE(ec) << ec.message();
  expect_ping_answered(rig, srv);
}

TEST(SessionFloodRss, HundredTenMegabyteAvatarsStayWithinTheAvatarBudget) {
  TAL_SKIP_RSS_UNDER_TSAN();
  SessionRig rig;
  FakeServer srv(rig.io);
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  constexpr std::uint64_t kUsers = 100, kFirst = 200;
  messages::UserListUpdate list{1, {}};
  for (std::uint64_t u = kFirst; u < kFirst + kUsers; ++u) {
    messages::UserInfo info;
    info.user_id = u;
    list.users.push_back(info);
  }
  srv.send(list);
  ASSERT_TRUE(slice_within(rig, 10s, [&] { return rig.parts.state->read([](const state::State& st) { return st.user_list.size(); }) == kUsers; }));
  RssWatch rss;
  // Ten pieces of 1,000,000 bytes: 10 MB, within the per-picture limit.
  const messages::Bytes piece(1'000'000, 0x42);
  for (std::uint64_t u = kFirst; u < kFirst + kUsers + 5; ++u) {  // five users nobody listed
    for (std::uint16_t seq = 0; seq < 10; ++seq) {
      const messages::AvatarPiece m{u, messages::AvatarKind::Png, 1, seq, seq == 9, piece};
      ASSERT_TRUE(queue_paced(rig, srv, m, 4 * kMiB, rss)) << (rig.end ? rig.end->reason : "stalled");
    }
  }
  const std::uint64_t last_listed = kFirst + kUsers - 1;
  ASSERT_TRUE(slice_within(rig, 60s, [&] { return rig.parts.state->read([&](const state::State& st) { return st.avatars.contains(last_listed); }); }));
  ASSERT_TRUE(slice_within(rig, 30s, [&] { return srv.queued_bytes() == 0; }));
  slice_within(rig, 1s, [] { return false; });  // the unlisted ones' pieces are taken too
  rss.sample();
  rig.parts.state->read([&](const state::State& st) {
    EXPECT_LE(st.avatar_bytes(), state::kMaxAvatarStoreBytes);
    return 0;
  });
  // Kept pictures, plus the avatars being put together (their own bound).
  const std::size_t bound = state::kMaxAvatarStoreBytes + kMaxAvatarAssemblies * kMaxAvatarBytes + kFloodMargin;
  std::printf("avatar flood: VmRSS grew by %zu MiB (bound %zu MiB)\n", rss.growth() / kMiB, bound / kMiB);
  EXPECT_LE(rss.growth(), bound);
  expect_ping_answered(rig, srv);
}

TEST(SessionFloodRss, FiveHundredEmblemsStayWithinTheEmblemBudget) {
  TAL_SKIP_RSS_UNDER_TSAN();
  SessionRig rig;
  FakeServer srv(rig.io);
  std::vector<std::pair<std::uint32_t, std::string>> channels{{1, "Лобби"}};
  for (std::uint32_t id = 10; id < 510; ++id) channels.emplace_back(id, fmt::format("канал {}", id));
  rig.start(srv.address());
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port(), channels));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
  RssWatch rss;
  const messages::Bytes image(1'000'000, 0x17);
  for (std::uint32_t id = 10; id < 510; ++id)
    ASSERT_TRUE(queue_paced(rig, srv, messages::ChannelEmblem{id, 1, image}, 4 * kMiB, rss)) << (rig.end ? rig.end->reason : "stalled");
  ASSERT_TRUE(slice_within(rig, 60s, [&] { return rig.parts.state->read([](const state::State& st) { return st.channel_emblems.contains(509); }); }));
  rss.sample();
  rig.parts.state->read([&](const state::State& st) {
    EXPECT_LE(st.emblem_bytes(), state::kMaxEmblemStoreBytes);
    return 0;
  });
  std::printf("emblem flood: VmRSS grew by %zu MiB (bound %zu MiB)\n", rss.growth() / kMiB,
              (state::kMaxEmblemStoreBytes + kFloodMargin) / kMiB);
  EXPECT_LE(rss.growth(), state::kMaxEmblemStoreBytes + kFloodMargin);
  expect_ping_answered(rig, srv);
}


// Video from a hostile server: fragments that claim more than a piece may
// carry or more than a datagram holds, frames that announce thousands of
// pieces and never complete, from many senders, and a flood of whole
// frames of about 9 MB that nobody decodes (the decode thread stalled).
// Held: the frames being put together within their budget, the frames
// handed to the decoder within theirs (long before its 64 slots are full),
// so the process grows by no more than the two budgets and the margin; and
// the keepalive still gets its answer.
TEST(SessionFloodRss, VideoFloodWithLyingFragmentsStaysWithinTheVideoBudgets) {
  TAL_SKIP_RSS_UNDER_TSAN();
  SessionRig rig;
  // The decoder's queue as the program makes it (64 frames), never drained
  // during the flood.
  auto [frames_tx, frames_rx] = make_channel<ReceivedVideoFrame>(64);
  rig.parts.video_frames_tx = std::move(frames_tx);
  FakeServer srv(rig.io);
  // The receive task as the build starts it, but on the rig's virtual
  // clock (a 9 MB frame takes seconds of real time to arrive under a loaded
  // sanitizer run, past the reassembler's give-up age), and with the
  // client's socket at hand so that the flood waits for its reader instead
  // of overrunning the socket's receive queue (a datagram the kernel drops
  // would leave a whole frame incomplete).
  std::shared_ptr<asio::ip::udp::socket> client_udp;
  rig.options.hooks.start_udp_receive = [&client_udp, clocks = rig.services.clocks](UdpReceiveArgs a) -> UdpTaskAbort {
    client_udp = a.socket;
    MediaRxEnv env = MediaRxEnv::system();
    env.mono = clocks.mono;
    env.wall = clocks.wall;
    if (a.log) env.log = a.log;
    spawn_detached(a.executor, udp_receive_loop(a.mixer_tx, a.video_tx, a.socket, std::move(a.tcp_media), a.keys, std::move(env)));
    return [] {};
  };
  rig.start(srv.address());
  log_in(rig, srv);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client_udp);
  const crypto::Bytes32 key = [] {
    crypto::Bytes32 k;
    k.fill(0x3C);
    return k;
  }();
  srv.send(messages::ChannelMediaKey{1, key, false});
  ASSERT_TRUE(slice_within(rig, 10s, [&] { return srv.media_peer().has_value(); })) << "no hello from the client";
  rig.slice(200ms);  // the channel key is in

  auto fragment = [&](std::uint64_t user, std::uint32_t seq, std::uint16_t idx, std::uint16_t count,
                      std::size_t size) {
    messages::VideoPacket p;
    p.user_id = user;
    p.channel_id = 1;
    p.kind = messages::VideoKind::Camera;
    p.codec = messages::VideoCodec::H264;
    p.key = true;
    p.frame_seq = seq;
    p.frag_index = idx;
    p.frag_count = count;
    p.data = *crypto::seal_video(key, static_cast<std::uint32_t>(user), seq, idx, Bytes(size, 0x61));
    return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<2>, p));
  };
  RssWatch rss;
  std::size_t sent = 0;
  // Small batches, each read by the client before the next is sent (the
  // socket's receive queue holds a batch; the read is bounded).
  auto put = [&](const Bytes& d) {
    ASSERT_TRUE(srv.send_datagram(d));
    if (++sent % 48 == 0) {
      std::error_code ec;
      for (int i = 0; i < 2'000; ++i) {
        rig.slice(1ms);
        if (client_udp->available(ec) == 0 || ec) break;
      }
      if (sent % 4096 == 0) rss.sample();
    }
  };

  // Lying sizes: a piece over kVideoPieceBytes, and datagrams past the
  // receive buffer (cut off there, so they no longer decode).
  for (std::uint32_t i = 0; i < 2'000; ++i) {
    put(fragment(900, i, 0, 2, kVideoPieceBytes + 1 + i % 6'000));
    put(fragment(901, i, 0, 1, kUdpReceiveBuffer + 1'000 + i % 40'000));
  }
  // Whole frames of 8,192 full pieces (about 9 MB each), one sender.
  constexpr std::uint16_t kPieces = kMaxVideoFragments;
  constexpr std::uint32_t kWholeFrames = 24;
  for (std::uint32_t seq = 1; seq <= kWholeFrames; ++seq) {
    for (std::uint16_t idx = 0; idx < kPieces; ++idx) put(fragment(500, seq, idx, kPieces, kVideoPieceBytes));
    if (HasFatalFailure()) return;
  }
  // Frames that announce 8,192 pieces and never get their last one: 48
  // senders, 2,000 pieces each (about 105 MB in all).
  for (std::uint64_t user = 600; user < 648; ++user)
    for (std::uint16_t idx = 0; idx < 2'000; ++idx) put(fragment(user, 1, idx, kPieces, kVideoPieceBytes));
  if (HasFatalFailure()) return;
  slice_within(rig, 2s, [] { return false; });
  rss.sample();
  ASSERT_FALSE(rig.end) << rig.end->reason;

  // What reached the decoder's queue: whole frames only, within its budget.
  std::size_t queued = 0, queued_bytes = 0;
  std::vector<ReceivedVideoFrame> held;
  while (auto f = frames_rx.try_recv().value) {
    EXPECT_EQ(f->user_id, 500u);
    EXPECT_EQ(f->data.size(), std::size_t{kPieces} * kVideoPieceBytes);
    ++queued;
    queued_bytes += f->data.size();
    held.push_back(std::move(*f));
  }
  EXPECT_LE(queued_bytes, state::kMaxVideoQueueBytes);
  EXPECT_GE(queued_bytes + std::size_t{kPieces} * kVideoPieceBytes, state::kMaxVideoQueueBytes)
      << "the flood never filled the queue's budget: " << queued << " frames";
  EXPECT_LT(queued, 64u) << "the frame count, not the byte budget, held the queue";
  // Under AddressSanitizer each of the ~45,000 pieces held at once carries a
  // 128-byte redzone and the flood's 300,000 freed blocks pass through the
  // quarantine: 64 MiB beyond the common margin (seen: 557 of 576 MiB
  // without it, against 91 of 192 MiB in the plain build).
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kVideoAsanExtra = 64 * kMiB;
#else
  constexpr std::size_t kVideoAsanExtra = 0;
#endif
  const std::size_t bound = state::kMaxVideoPendingBytes + state::kMaxVideoQueueBytes + kFloodMargin + kVideoAsanExtra;
  std::printf("video flood: %zu datagrams, %zu frames queued, VmRSS grew by %zu MiB (bound %zu MiB)\n", sent, queued,
              rss.growth() / kMiB, bound / kMiB);
  EXPECT_LE(rss.growth(), bound);
  held.clear();
  expect_ping_answered(rig, srv);
}

}  // namespace
}  // namespace net
