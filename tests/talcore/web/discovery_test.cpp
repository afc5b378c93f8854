// The LAN scan against a responder on loopback that encodes its replies on
// its own (tests/talcore/web/lan_responder.py).

#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/base/runtime.h"
#include "net/base/state_ops.h"
#include "test_web.h"

namespace {

using namespace std::chrono_literals;

struct Scanned {
  std::atomic<bool> done{false};
  std::chrono::steady_clock::duration took{};
};

asio::awaitable<void> timed_scan(discovery::ScanTarget target, state::StateHandle s, std::shared_ptr<Scanned> out) {
  const auto t0 = std::chrono::steady_clock::now();
  co_await discovery::scan_lan_at(std::move(target), s, {});
  out->took = std::chrono::steady_clock::now() - t0;
  out->done = true;
}

std::shared_ptr<Scanned> scan(net::Runtime& rt, discovery::ScanTarget target, const state::StateHandle& s) {
  auto out = std::make_shared<Scanned>();
  net::spawn_detached(rt.workers(), timed_scan(std::move(target), s, out));
  for (int i = 0; i < 500 && !out->done; ++i) std::this_thread::sleep_for(10ms);
  return out;
}

discovery::ScanTarget loopback(int port) {
  discovery::ScanTarget t;
  t.probe_address = "127.0.0.1";
  t.probe_port = static_cast<std::uint16_t>(port);
  return t;
}

TEST(LanScan, ListsEachServerOnceWithItsControlPort) {
  e2e::ChildProcess responder({"/usr/bin/python3", (tal_test::source_dir() / "tests/talcore/web/lan_responder.py").string(), "900"});
  auto l = responder.wait_for("LISTENING ");
  ASSERT_TRUE(l);
  net::Runtime rt{2, 1};
  auto st = state::make_shared_state();
  auto r = scan(rt, loopback(std::atoi(l->c_str() + 10)), st);
  ASSERT_TRUE(r->done);
  EXPECT_EQ(responder.wait_for("PROBE "), "PROBE 5658504b00");  // "VXPK" and the empty probe payload

  st->read([](const state::State& s) {
    ASSERT_EQ(s.lan_servers.size(), 2u);
    const auto& a = s.lan_servers[0];
    EXPECT_EQ(a.reply.server_name, "Альфа");  // the first reply of 127.0.0.1:7001 wins
    EXPECT_EQ(a.reply.control_port, 7001);
    EXPECT_EQ(a.reply.voice_port, 7101);
    EXPECT_EQ(a.reply.user_count, 3u);
    EXPECT_TRUE(a.reply.requires_password);
    EXPECT_EQ(a.from, (state::SocketAddress{"127.0.0.1", 7001}));  // the control port, not the source port
    const auto& b = s.lan_servers[1];
    EXPECT_EQ(b.reply.server_name, "Бета");
    EXPECT_EQ(b.reply.user_count, 70000u);
    EXPECT_EQ(b.from, (state::SocketAddress{"127.0.0.1", 7002}));
    EXPECT_EQ(s.revision(), 1u);  // exactly one store
  });
  // The late reply (0.9 s after the probe) is not waited for.
  EXPECT_GE(r->took, 750ms);
  EXPECT_LT(r->took, 2s);  // the late reply itself is the real check: it is not in the list
}

TEST(LanScan, NobodyAnsweringClearsTheListAfterTheWindow) {
  net::Runtime rt{2, 1};
  auto st = state::make_shared_state();
  state::LanServer old;
  old.reply.server_name = "Старый";
  old.from = {"10.0.0.5", 7001};
  net::set_lan_servers(st, {}, {old});
  const int closed = tal_test::free_loopback_port();
  struct Case {
    const char* name;
    discovery::ScanTarget target;
  };
  discovery::ScanTarget unsendable = loopback(closed);
  unsendable.probe_address = "not an address";  // the send cannot even start: the window is still waited
  const Case cases[] = {{"no responder", loopback(closed)}, {"send fails", unsendable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::set_lan_servers(st, {}, {old});
    auto r = scan(rt, c.target, st);
    ASSERT_TRUE(r->done);
    EXPECT_TRUE(st->read([](const state::State& s) { return s.lan_servers.empty(); }));
    EXPECT_GE(r->took, 780ms);
    EXPECT_LT(r->took, 1500ms);
  }
}

TEST(LanScan, BindFailureEndsAtOnceWithAnEmptyList) {
  net::Runtime rt{2, 1};
  auto st = state::make_shared_state();
  state::LanServer old;
  old.from = {"10.0.0.5", 7001};
  net::set_lan_servers(st, {}, {old});
  discovery::ScanTarget t = loopback(tal_test::free_loopback_port());
  t.bind_address = "192.0.2.1";  // TEST-NET-1: not an address of this host
  auto r = scan(rt, t, st);
  ASSERT_TRUE(r->done);
  EXPECT_TRUE(st->read([](const state::State& s) { return s.lan_servers.empty(); }));
  EXPECT_LT(r->took, 500ms);
}

}  // namespace
