// A client killed while its local proxy was the system proxy: the next start
// removes the dead leftover from the file-backed registry, and leaves a live
// one (a second running copy) alone.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gsettings_cli.h"
#include "registry.h"
#include "support/scratch.h"
#include "proxy_listener/pac_script.h"
#include "sysproxy/leftovers.h"
#include "sysproxy/sysproxy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Victim {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string url;

  ~Victim() { kill_now(); }
  void kill_now() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
  }
};

// Starts the stand-in client and reads its "<port> <url>" line (10 s at most).
bool spawn_victim(Victim& v) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>(SYSPROXY_VICTIM), nullptr};
  int rc = ::posix_spawn(&v.pid, SYSPROXY_VICTIM, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    v.pid = -1;
    return false;
  }
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1)
    line.push_back(c);
  ::close(fds[0]);
  auto sp = line.find(' ');
  if (sp == std::string::npos || line.back() != '\n') return false;
  v.port = static_cast<std::uint16_t>(std::stoul(line.substr(0, sp)));
  v.url = line.substr(sp + 1, line.size() - sp - 2);
  return true;
}

class KilledClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "TALVORIN");
    // The user's own settings before the client ever ran.
    auto key = store()->open_internet_settings();
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_dword("ProxyEnable", 1));
    ASSERT_TRUE((*key)->set_string("ProxyServer", "corp.test:3128"));
    ASSERT_TRUE((*key)->set_string("ProxyOverride", "<local>"));
  }
  fs::path file() const { return dir.path() / "TALVORIN" / "registry" / "internet-settings.json"; }
  // The same platform store the victim and the guard reach, in the same data
  // folder ($APPDATA/TALVORIN).
  std::unique_ptr<platform::Registry> store() const {
    platform::RegistryStore s;
    s.data_folder = [d = dir.path() / "TALVORIN"] { return d; };
    s.write_file = [](const fs::path& p, std::string_view b) -> tl::expected<void, std::string> {
      tal_test::write_file(p, std::string(b));
      return {};
    };
    return platform::make_registry(std::move(s));
  }
  std::string log() const { return tal_test::read_file(dir.path() / "TALVORIN" / "client.log"); }

  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata{"APPDATA", dir.path().string()};
};

}  // namespace

TEST_F(KilledClient, DeadLeftoverIsRemovedAtTheNextStart) {
  Victim v;
  ASSERT_TRUE(spawn_victim(v));
  EXPECT_EQ(sysproxy::read_settings(), (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", v.url, 1}));
  v.kill_now();  // no restore: SIGKILL
  EXPECT_EQ(sysproxy::read_settings().auto_config_url, v.url);
  ASSERT_FALSE(sysproxy::local_port_alive(v.port));

  sysproxy::cleanup_dead_proxy_at_start();
  EXPECT_EQ(sysproxy::read_settings(), (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", "", 1}));
  const std::string text = log();
  const auto dead = text.find("[sysproxy] снимаю мёртвый прокси прошлого запуска (было: server=\"corp.test:3128\" "
                              "auto=\"" + v.url + "\")");
  ASSERT_NE(dead, std::string::npos) << text;
  EXPECT_NE(text.find("[sysproxy] системный прокси возвращён к прежнему состоянию", dead), std::string::npos);
  // The victim's pointing and the clean-up each announced the change.
  EXPECT_EQ(tal_test::read_file(fs::path(file().string() + ".notify")), "39\n37\n39\n37\n");
}

TEST_F(KilledClient, LiveSecondCopyIsLeftAlone) {
  Victim v;
  ASSERT_TRUE(spawn_victim(v));
  const std::string before = tal_test::read_file(file());
  sysproxy::cleanup_dead_proxy_at_start();
  EXPECT_EQ(tal_test::read_file(file()), before);
  EXPECT_EQ(log().find("снимаю"), std::string::npos);
  EXPECT_EQ(sysproxy::read_settings().auto_config_url, v.url);
}

TEST_F(KilledClient, TeardownRestoresStopsTheListenerAndLeavesNothingArmed) {
  const sysproxy::ProxySnapshot user = sysproxy::read_settings();
  auto h = proxy_listener::start({"upstream.test", "", "", 1080}, 0, {});
  ASSERT_TRUE(h);
  auto life = h->life();
  ASSERT_TRUE(sysproxy::point_to_pac(proxy_listener::pac_url(h->port(), h->generation())));
  std::optional<proxy_listener::ProxyListenerHandle> local_proxy(std::move(*h));
  sysproxy::drop_system_proxy(true, user, local_proxy);
  EXPECT_FALSE(local_proxy.has_value());
  EXPECT_TRUE(life->wait_ended(std::chrono::seconds(3)));
  EXPECT_EQ(sysproxy::read_settings(), user);
  EXPECT_FALSE(sysproxy::process_guard().armed());
  // A crash handler running after the teardown finds nothing to do.
  const std::string before = tal_test::read_file(file());
  sysproxy::restore_if_armed_in_crash();
  EXPECT_EQ(tal_test::read_file(file()), before);
}

namespace {

// The desktop's proxy settings (GSettings on the test home's keyfile) follow
// the victim's script and come back at the next start after its kill.
TEST_F(KilledClient, DesktopSettingsFollowAndComeBackAfterAKill) {
  ASSERT_TRUE(tal_test::gsettings_is_scratch());
  ASSERT_TRUE(platform::desktop_proxy_settings());
  ASSERT_TRUE(tal_test::gsettings_proxy_set("autoconfig-url", "'http://wpad.corp.test/wpad.dat'"));
  ASSERT_TRUE(tal_test::gsettings_proxy_set("mode", "'manual'"));
  Victim v;
  ASSERT_TRUE(spawn_victim(v));
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'auto'");
  EXPECT_EQ(tal_test::gsettings_proxy_get("autoconfig-url"), "'" + v.url + "'");
  v.kill_now();
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'auto'");  // nobody put it back

  sysproxy::cleanup_dead_proxy_at_start();
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'manual'");
  EXPECT_EQ(tal_test::gsettings_proxy_get("autoconfig-url"), "'http://wpad.corp.test/wpad.dat'");
  // The file store keeps nothing of the desktop's earlier values afterwards.
  auto key = store()->open_internet_settings();
  ASSERT_TRUE(key);
  EXPECT_FALSE((*key)->query_value("DesktopProxyMode"));
  EXPECT_FALSE((*key)->query_value("DesktopAutoconfigUrl"));
}

}  // namespace
