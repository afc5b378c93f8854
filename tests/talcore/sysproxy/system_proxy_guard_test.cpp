// The system proxy guard on the in-memory registry: scenarios from pointing
// and restoring to crash restores and the start-up clean-up.

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "fake/fake_registry.h"
#include "sysproxy/system_proxy_guard.h"

using namespace sysproxy;
using platform::InternetOption;
using platform::RegValue;

namespace {

// Makes up the bypass list the guard recognises as its own: "*." plus this domain plus ";<local>".
constexpr const char* kSecond = "talvorin-go.example";

// Gives each test a guard over a fresh fake registry, with a settable list of ports that count as
// alive and a captured log.
class GuardTest : public ::testing::Test {
 protected:
  GuardDeps deps() {
    GuardDeps d;
    d.registry = reg;
    // Reads the set at call time, so a test can bring a port up or down after the guard has been
    // built. A port not inserted counts as dead.
    d.port_alive = [this](std::uint16_t p) { return alive.count(p) > 0; };
    d.log = [this](std::string_view l) {
      std::lock_guard lock(m);
      lines.emplace_back(l);
    };
    d.second_domain = kSecond;
    return d;
  }
  // Seeds the registry without raising its write count, so tests can compare writes() with zero
  // afterwards. Empty texts are skipped: such a value is absent rather than stored as an empty
  // string, and one already present stays as it was.
  void put(const ProxySnapshot& s) {
    reg->put_dword("ProxyEnable", s.proxy_enable);
    if (!s.proxy_server.empty()) reg->put_string("ProxyServer", s.proxy_server);
    if (!s.proxy_override.empty()) reg->put_string("ProxyOverride", s.proxy_override);
    if (!s.auto_config_url.empty()) reg->put_string("AutoConfigURL", s.auto_config_url);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(m);
    return lines;
  }

  std::shared_ptr<platform::fake::FakeRegistry> reg = std::make_shared<platform::fake::FakeRegistry>();
  std::set<std::uint16_t> alive;
  std::mutex m;
  std::vector<std::string> lines;
  // Must stay the last member. deps() copies reg and hands out callbacks that use alive, m and
  // lines, so these have to be constructed before the guard and destroyed after it.
  SystemProxyGuard guard{deps()};
};

// Windows is told first that the settings changed and then to reread them; the comparison checks
// this order too.
const std::vector<InternetOption> kAnnounce{InternetOption::SettingsChanged, InternetOption::Refresh};

}  // namespace

// The first pointing saves the user's values and later ones must not overwrite that copy, or the
// restore would bring back one of our own scripts. The three pointings cover replacing an own
// script whose port is alive (5000) and one whose port is dead (6000).
TEST_F(GuardTest, PointTwiceThenRestoreBringsBackTheFirstValues) {
  const ProxySnapshot user{"corp.test:3128", "<local>", "http://wpad.test/wpad.dat", 1};
  put(user);
  const auto before = reg->values();
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  alive.insert(5000);
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:6000/proxy.pac?v=2"));
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=3"));
  // Only the script changes: the server, the bypass list and the enable flag stay as the user had
  // them.
  EXPECT_EQ(guard.read_settings(),
            (ProxySnapshot{"corp.test:3128", "<local>", "http://127.0.0.1:5000/proxy.pac?v=3", 1}));
  EXPECT_TRUE(guard.armed());
  guard.restore_if_armed();
  EXPECT_EQ(reg->values(), before);  // types and bytes as they were
  EXPECT_FALSE(guard.armed());
  // Each pointing here logs two lines, the new script and then what it displaced, so index 3
  // belongs to the second pointing.
  const auto l = log();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "[sysproxy] системный прокси = скрипт http://127.0.0.1:5000/proxy.pac?v=1");
  EXPECT_EQ(l[1], "[sysproxy] вытеснено: чужой скрипт=\"http://wpad.test/wpad.dat\", оставлен ProxyServer=\"corp.test:3128\"");
  // Later pointings replace only our own script: no foreign one to report.
  EXPECT_EQ(l[3], "[sysproxy] вытеснено: чужой скрипт=\"\", оставлен ProxyServer=\"corp.test:3128\"");
  EXPECT_EQ(l.back(), "[sysproxy] системный прокси возвращён к прежнему состоянию");
}

// The snapshot passed in differs from the saved copy by its "<local>" list, which shows that
// restore writes its argument and not what was saved at the first pointing.
TEST_F(GuardTest, RestoreWritesTheGivenSnapshotAndDisarms) {
  put({"", "", "", 0});
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  const ProxySnapshot app{"", "<local>", "", 0};
  ASSERT_TRUE(guard.restore(app));
  EXPECT_EQ(guard.read_settings(), app);
  const int writes = reg->writes();
  guard.restore_if_armed();  // the exit path after the channel proxy was turned off
  EXPECT_EQ(reg->writes(), writes);
}

// The first restore disarms the guard, so the exit and crash paths may both run after it without
// writing or announcing again. Otherwise a late call could overwrite settings changed in the
// meantime.
TEST_F(GuardTest, RestoreIfArmedTwiceWritesOnce) {
  put({"", "", "", 0});
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  guard.restore_if_armed();  // panic hook
  const int writes = reg->writes();
  const auto notes = reg->notifications().size();
  guard.restore_if_armed();  // exit
  guard.restore_if_armed_in_crash();
  EXPECT_EQ(reg->writes(), writes);
  EXPECT_EQ(reg->notifications().size(), notes);
  EXPECT_EQ(guard.read_settings(), (ProxySnapshot{"", "", "", 0}));
}

TEST_F(GuardTest, NeverArmedMeansNothingWritten) {
  put({"corp.test:3128", "<local>", "", 1});
  guard.restore_if_armed();
  guard.restore_if_armed_in_crash();
  EXPECT_EQ(reg->writes(), 0);
  EXPECT_TRUE(reg->notifications().empty());
}

// Both threads are let go together by the latch, and either order must end with the user's values.
// If restore_if_armed goes first it writes the saved copy and restore repeats the same values; if
// it goes second it finds the guard disarmed. Taking the armed state and the saved copy in
// separate steps could let it write a copy already emptied.
TEST_F(GuardTest, ConcurrentRestoresNeverWriteTheEmptySnapshot) {
  // The user's values are both the saved copy and the App's snapshot; the
  // one wrong outcome would be the empty snapshot deleting them.
  const ProxySnapshot user{"corp.test:3128", "<local>", "http://wpad.test/wpad.dat", 1};
  for (int i = 0; i < 200; ++i) {
    put(user);
    // Arms the guard again, since the previous round ended disarmed.
    ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
    std::latch go(2);
    std::thread a([&] {
      go.arrive_and_wait();
      (void)guard.restore(user);
    });
    std::thread b([&] {
      go.arrive_and_wait();
      guard.restore_if_armed();
    });
    a.join();
    b.join();
    ASSERT_EQ(guard.read_settings(), user) << "round " << i;
  }
}

namespace {

// A registry whose AutoConfigURL writes wait for the test's go-ahead, so a
// pointing can be held in the middle while the guard's lock is taken.
class BlockingRegistry final : public platform::Registry {
 public:
  // Shares the fixture's fake registry, so the write counts and values seen through reg include
  // what passes through this wrapper.
  explicit BlockingRegistry(std::shared_ptr<platform::fake::FakeRegistry> inner) : inner_(std::move(inner)) {}
  tl::expected<std::unique_ptr<platform::RegistryKey>, platform::PlatformError> open_internet_settings() override {
    auto k = inner_->open_internet_settings();
    if (!k) return tl::unexpected(k.error());
    // The wrapped key keeps a reference to this registry, which therefore has to outlive each key
    // it opens.
    return std::unique_ptr<platform::RegistryKey>(new Key(std::move(*k), *this));
  }
  void internet_set_option(InternetOption o) override { inner_->internet_set_option(o); }
  // The writer counts down entered and waits on release; the test does the reverse. Each latch
  // counts to one and cannot be reset, so an instance can hold back a single script write.
  std::latch entered{1}, release{1};

 private:
  struct Key final : platform::RegistryKey {
    Key(std::unique_ptr<platform::RegistryKey> k, BlockingRegistry& r) : k_(std::move(k)), r_(r) {}
    tl::expected<RegValue, platform::PlatformError> query_value(std::string_view n) override { return k_->query_value(n); }
    tl::expected<void, platform::PlatformError> set_string(std::string_view n, std::string_view v) override {
      // Only the script text is held back; the other values and deletions go straight through to
      // the inner key.
      if (n == "AutoConfigURL") {
        r_.entered.count_down();
        r_.release.wait();
      }
      return k_->set_string(n, v);
    }
    tl::expected<void, platform::PlatformError> set_dword(std::string_view n, std::uint32_t v) override {
      return k_->set_dword(n, v);
    }
    tl::expected<void, platform::PlatformError> delete_value(std::string_view n) override { return k_->delete_value(n); }
    std::unique_ptr<platform::RegistryKey> k_;
    BlockingRegistry& r_;
  };
  std::shared_ptr<platform::fake::FakeRegistry> inner_;
};

}  // namespace

// A crash handler may run on a thread while another holds the guard's lock, so waiting there could
// hang the dying process. The guard has to give up at once, change nothing and stay armed, so that
// a later call can still restore.
TEST_F(GuardTest, CrashRestoreSkipsWhenTheLockIsHeld) {
  put({"corp.test:3128", "", "", 1});
  auto blocking = std::make_shared<BlockingRegistry>(reg);
  GuardDeps d = deps();
  d.registry = blocking;
  SystemProxyGuard g(d);
  std::thread pointing([&] { (void)g.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"); });
  blocking->entered.wait();  // armed, inside the registry write, lock held
  ASSERT_TRUE(g.armed());
  // Taken while the pointing thread is parked in the script write, so a difference afterwards can
  // only come from the crash restore.
  const int writes = reg->writes();
  g.restore_if_armed_in_crash();  // must return at once instead of waiting
  EXPECT_EQ(reg->writes(), writes);
  EXPECT_TRUE(g.armed());
  blocking->release.count_down();
  // After the join the pointing has finished and released the lock, so the second crash restore
  // gets through and disarms.
  pointing.join();
  g.restore_if_armed_in_crash();  // now free: the crash restore writes the saved copy
  EXPECT_FALSE(g.armed());
  EXPECT_EQ(g.read_settings(), (ProxySnapshot{"corp.test:3128", "", "", 1}));
}

// Whether the script's port answers decides: with 5000 alive nothing is written, announced or
// logged, and with it gone the same script is removed. ProxyEnable is 0 here, so an own script
// counts as left over whatever that flag says. The clean-up does not arm the guard, as no saved
// copy is waiting to be restored.
TEST_F(GuardTest, StartUpRemovesADeadOwnScriptAndKeepsALiveOne) {
  put({"", "", "http://127.0.0.1:5000/proxy.pac?v=3", 0});
  alive.insert(5000);
  guard.cleanup_dead_proxy_at_start();
  EXPECT_EQ(reg->writes(), 0);
  EXPECT_TRUE(reg->notifications().empty());
  EXPECT_TRUE(log().empty());

  alive.clear();
  guard.cleanup_dead_proxy_at_start();
  EXPECT_EQ(guard.read_settings(), (ProxySnapshot{"", "", "", 0}));
  EXPECT_EQ(reg->notifications(), kAnnounce);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[sysproxy] снимаю мёртвый прокси прошлого запуска (было: server=\"\" "
                       "auto=\"http://127.0.0.1:5000/proxy.pac?v=3\")",
                       "[sysproxy] системный прокси возвращён к прежнему состоянию"}));
  EXPECT_FALSE(guard.armed());
}

// No port is alive here, so local servers count as dead. A dead one is removed and the flag
// cleared only if ProxyEnable was 1. The bypass list goes with it only if it has the program's own
// form from start to end: "*.talvorin-go.example;<local>" is cleared, while the same text followed
// by ";x" is kept.
TEST_F(GuardTest, StartUpManualLeftovers) {
  struct Case {
    const char* name;
    ProxySnapshot at_start;
    ProxySnapshot after;
  };
  const std::string own_override = std::string("*.") + kSecond + ";<local>";
  const Case cases[] = {
      {"dead local server, plain bypass list kept", {"127.0.0.1:8888", "<local>", "", 1}, {"", "<local>", "", 0}},
      {"dead local server, own bypass list cleared", {"127.0.0.1:8888", own_override, "", 1}, {"", "", "", 0}},
      {"own domain but not ending in <local>", {"127.0.0.1:8888", own_override + ";x", "", 1},
       {"", own_override + ";x", "", 0}},
      {"disabled dead server stays", {"127.0.0.1:8888", "", "", 0}, {"127.0.0.1:8888", "", "", 0}},
      {"foreign server stays", {"corp.test:3128", "<local>", "", 1}, {"corp.test:3128", "<local>", "", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<platform::fake::FakeRegistry>();
    // Swapped before put() and deps(), which both use the current reg. The fixture's own guard
    // keeps the earlier registry, so a local guard is built for each case.
    reg = fresh;
    put(c.at_start);
    SystemProxyGuard g(deps());
    g.cleanup_dead_proxy_at_start();
    EXPECT_EQ(g.read_settings(), c.after);
    // Writes must be zero exactly when the case expects no change, so rewriting identical values
    // would fail too.
    EXPECT_EQ(fresh->writes() == 0, c.after == c.at_start);
  }
}

// Stricter than the start-up clean-up, which leaves a disabled dead server in place. raw() shows
// that the value is really gone, where read_settings would give the same empty text for a missing
// and an empty one. With no foreign script and no server left, the line about displaced settings
// is not logged.
TEST_F(GuardTest, PointingDeletesADeadLocalServerEvenWhenDisabled) {
  put({"127.0.0.1:8888", "", "", 0});
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  EXPECT_FALSE(reg->raw("ProxyServer"));
  EXPECT_EQ(guard.read_settings(), (ProxySnapshot{"", "", "http://127.0.0.1:5000/proxy.pac?v=1", 0}));
  for (const auto& l : log()) EXPECT_EQ(l.find("вытеснено"), std::string::npos) << l;
}

// Something answers on 8888, so the server is treated like a foreign one: it is kept and named in
// the log as left in place.
TEST_F(GuardTest, LiveLocalServerStaysBesideTheScript) {
  put({"127.0.0.1:8888", "", "", 1});
  alive.insert(8888);
  ASSERT_TRUE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  EXPECT_EQ(guard.read_settings(), (ProxySnapshot{"127.0.0.1:8888", "", "http://127.0.0.1:5000/proxy.pac?v=1", 1}));
  EXPECT_EQ(log().back(), "[sysproxy] вытеснено: чужой скрипт=\"\", оставлен ProxyServer=\"127.0.0.1:8888\"");
}

// Without the key, reading falls back to the default snapshot instead of reporting an error.
// Pointing must fail before arming, because a later restore would otherwise write that empty
// snapshot over real settings.
TEST_F(GuardTest, UnopenableKeyReadsEmptyAndPointsNothing) {
  put({"corp.test:3128", "", "", 1});
  reg->set_key_missing(true);
  EXPECT_EQ(guard.read_settings(), ProxySnapshot{});
  EXPECT_FALSE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  EXPECT_FALSE(guard.armed());
  EXPECT_FALSE(guard.write_snapshot({}));
  EXPECT_TRUE(reg->notifications().empty());
}

// The bypass list is written before the script, so failing it leaves the old script in place. An
// incomplete write is not announced.
TEST_F(GuardTest, FailedWritesStopAndAnnounceNothing) {
  put({"", "", "http://wpad.test/x", 0});
  reg->fail_writes_to("ProxyOverride");
  auto r = guard.write_snapshot({"a.test:1", "<local>", "http://new.test/x", 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, platform::PlatformError::Code::RegIo);
  EXPECT_EQ(guard.read_settings().auto_config_url, "http://wpad.test/x");  // later values untouched
  EXPECT_TRUE(reg->notifications().empty());
}

// The guard arms before it writes, as a failed pointing may already have changed some values. The
// saved copy is therefore still owed to the user and the exit path writes it. The failed pointing
// itself logs nothing.
TEST_F(GuardTest, FailedPointingStaysArmedSoExitStillRestores) {
  put({"corp.test:3128", "", "", 1});
  reg->fail_writes_to("AutoConfigURL");
  EXPECT_FALSE(guard.point_to_pac("http://127.0.0.1:5000/proxy.pac?v=1"));
  EXPECT_TRUE(guard.armed());
  guard.restore_if_armed();
  EXPECT_FALSE(guard.armed());
  EXPECT_EQ(log(), std::vector<std::string>{"[sysproxy] системный прокси возвращён к прежнему состоянию"});
  EXPECT_EQ(guard.read_settings(), (ProxySnapshot{"corp.test:3128", "", "", 1}));
}

TEST_F(GuardTest, ReadsEveryTextTypeAndBothDwordOrders) {
  // Lays UTF-16 units out low byte first, as the registry stores text: 0xD83D becomes 3D D8.
  auto u16 = [](std::initializer_list<int> units) {
    std::vector<std::uint8_t> b;
    for (int u : units) {
      b.push_back(static_cast<std::uint8_t>(u & 0xFF));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
  };
  struct Case {
    const char* name;
    RegValue server;
    RegValue enable;
    ProxySnapshot want;
  };
  // Five bytes, 61 00 62 00 63: the last one is half a unit and is dropped, leaving "ab".
  auto odd = u16({'a', 'b'});
  odd.push_back('c');
  // Type 4 is a little-endian number and type 5 a big-endian one, so 0,0,1,0 under type 5 reads as
  // 256. A number with three bytes or of another type reads as 0. Text needs no terminating zero,
  // several lines are joined with a newline, and a lone surrogate becomes U+FFFD. The pair D83D
  // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const Case cases[] = {
      {"REG_EXPAND_SZ not expanded", {platform::kRegExpandSz, u16({'%', 'X', '%', 0})}, {4, {1, 0, 0, 0}},
       {"%X%", "", "", 1}},
      {"REG_MULTI_SZ lines", {platform::kRegMultiSz, u16({'a', 0, 'b', 0, 0})}, {5, {0, 0, 0, 1}}, {"a\nb", "", "", 1}},
      {"odd final byte ignored", {platform::kRegSz, odd}, {4, {2, 0, 0, 0}}, {"ab", "", "", 2}},
      {"unpaired surrogate", {platform::kRegSz, u16({0xD800, 'x', 0})}, {4, {1, 0, 0}}, {"\uFFFDx", "", "", 0}},
      {"surrogate pair", {platform::kRegSz, u16({0xD83D, 0xDE00})}, {3, {1, 0, 0, 0}}, {"\U0001F600", "", "", 0}},
      {"binary is no text", {platform::kRegBinary, u16({'a'})}, {5, {0, 0, 1, 0}}, {"", "", "", 256}},
      {"type 12 is invalid", {12, u16({'a'})}, {12, {1, 0, 0, 0}}, {"", "", "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg->put_raw("ProxyServer", c.server);
    reg->put_raw("ProxyEnable", c.enable);
    EXPECT_EQ(guard.read_settings(), c.want);
  }
}
