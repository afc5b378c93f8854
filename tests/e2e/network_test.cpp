// The whole network side as the application object starts it, against the
// test server: start_network, the thread "talvorin-net", the connection
// loop, connect + handshake + Login, and LoginOk reaching State.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "net/network.h"
#include "net/network_options.h"

namespace {

using namespace std::chrono_literals;
using e2e::eventually;

std::string fixture_word(const char* name) {
  std::ifstream f(std::string(TAL_E2E_DIR) + "/fixtures/" + name);
  std::string s;
  f >> s;
  return s;
}

bool thread_named(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  bool found = false;
  while (auto* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    if (std::getline(comm, n) && n == name) found = true;
  }
  closedir(d);
  return found;
}

// Starting changes nothing in State, but for the one fact the voice engine
// tells from its own thread when it finds no sound server here (the
// microphone's cause): that may come before the read or after it.
void expect_start_changed_nothing(const state::State& s) {
  if (s.revision() == 0u) return;
  EXPECT_EQ(s.revision(), 1u);
  EXPECT_TRUE(s.mic_failure.has_value()) << "a change at start that is not the microphone's cause";
}

struct Case {
  const char* name;
  std::vector<std::string> server_args;
  std::string host;  // the address's host part
  bool own;
};

TEST(Network, ClientReachesConnectedOverNnAndNk) {
  const Case cases[] = {
      {"nn", {"--transport", "nn"}, "127.0.0.1", false},
      {"nk", {"--transport", "nk", "--static-key", fixture_word("server_static_key.hex")}, "localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tal_test::TestServer srv({.transport = "", .time_limit_s = 30, .channels = "Лобби,Штаб", .extra = c.server_args});
    ASSERT_TRUE(srv.listening());
    const std::string address = fmt::format("{}:{}", c.host, srv.port());

    auto impl = std::make_shared<net::NetOptionsImpl>();
    auto log_mutex = std::make_shared<std::mutex>();
    auto log = std::make_shared<std::vector<std::string>>();
    impl->log = [log_mutex, log](std::string_view line) {
      std::lock_guard g(*log_mutex);
      log->emplace_back(line);
    };
    impl->connect.own_hosts = {"localhost"};
    state::Settings settings;
    auto st = state::make_shared_state();
    auto handle_owner = std::make_unique<net::NetHandle>(
        net::start_network(state::RepaintHook([] {}), nullptr, st, settings, net::NetOptions{impl}));
    auto& handle = *handle_owner;
    st->read(expect_start_changed_nothing);
    EXPECT_TRUE(eventually([] { return thread_named("talvorin-net"); }));

    handle.cmd_tx.send(net::cmd::Connect{address, "Вася", std::nullopt});
    ASSERT_TRUE(eventually([&] {
      return st->read([](const state::State& s) { return s.conn_status == state::ConnStatus::connected(); });
    })) << "status text: " << st->read([](const state::State& s) { return s.conn_status.text(); });
    st->read([&](const state::State& s) {
      ASSERT_EQ(s.channel_list.size(), 2u);
      EXPECT_EQ(s.channel_list[1].name, "Штаб");
      EXPECT_EQ(s.session_server, address);
    });
    EXPECT_EQ(srv.wait_for("HANDSHAKE "), std::string("HANDSHAKE ") + c.name);
    EXPECT_EQ(srv.wait_for("LOGIN "), "LOGIN version=31 nick=d092d0b0d181d18f admin_pass=absent");

    handle.cmd_tx.send(net::cmd::Disconnect{});
    EXPECT_TRUE(eventually([&] { return st->read([](const state::State& s) { return s.conn_status == state::ConnStatus::idle(); }); }));
    EXPECT_TRUE(srv.wait_for("CLOSED "));
    {
      std::lock_guard g(*log_mutex);
      ASSERT_FALSE(log->empty());
      EXPECT_EQ(log->front(), fmt::format("[net] подключаюсь к {}, попытка 1", address));
    }
    // Every command sender gone: the network thread ends (and releases what it held).
    handle_owner.reset();
    EXPECT_TRUE(eventually([] { return !thread_named("talvorin-net"); }));
  }
}

}  // namespace

namespace {

TEST(Network, StartCopiesHistorySettingsAndLivesWhileAnySenderDoes) {
  state::Settings settings;
  settings.chat_history = false;
  settings.chat_history_gb = 1.5f;
  auto st = state::make_shared_state();
  auto impl = std::make_shared<net::NetOptionsImpl>();
  impl->log = [](std::string_view) {};
  auto handle = std::make_unique<net::NetHandle>(net::start_network(state::RepaintHook([] {}), nullptr, st, settings, net::NetOptions{impl}));
  st->read([](const state::State& s) {
    EXPECT_FALSE(s.chat_history);
    EXPECT_EQ(s.history_quota_bytes, 1'500'000'000u);
    expect_start_changed_nothing(s);
  });
  ASSERT_TRUE(eventually([] { return thread_named("talvorin-net"); }));
  // The keyboard hook's copy keeps the loop serving after the application's goes.
  net::Sender<net::NetCommand> hook_copy = handle->cmd_tx;
  handle.reset();
  hook_copy.send(net::cmd::Connect{"127.0.0.1", "x", std::nullopt});  // no port: fails at once
  EXPECT_TRUE(eventually([&] {
    return st->read([](const state::State& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Reconnecting; });
  }));
  hook_copy.send(net::cmd::Disconnect{});
  EXPECT_TRUE(eventually([&] { return st->read([](const state::State& s) { return s.conn_status == state::ConnStatus::idle(); }); }));
  // The last sender gone: the network thread ends.
  hook_copy.reset();
  EXPECT_TRUE(eventually([] { return !thread_named("talvorin-net"); }));
}

}  // namespace

namespace {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  while (auto* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    if (std::getline(comm, n)) names.push_back(n);
  }
  closedir(d);
  return names;
}

// The voice engine sends straight into the network side's channels: once the
// core runs (the network thread and the engine's encoder and mixer), no
// thread moves items between two kinds of queue. The OS holds the forwarder
// name cut to 15 bytes, "talvorin-net-fw".
TEST(Network, NoForwarderThreadRunsOnceTheCoreIsUp) {
  state::Settings settings;
  auto st = state::make_shared_state();
  auto impl = std::make_shared<net::NetOptionsImpl>();
  impl->log = [](std::string_view) {};
  auto handle = std::make_unique<net::NetHandle>(net::start_network(state::RepaintHook([] {}), nullptr, st, settings, net::NetOptions{impl}));
  ASSERT_TRUE(eventually([] {
    return thread_named("talvorin-net") && thread_named("talvorin-encode") && thread_named("talvorin-mixer");
  }));
  // A measurement window: time for any other thread start_network began to
  // name itself.
  std::this_thread::sleep_for(200ms);
  for (const std::string& n : thread_names()) {
    EXPECT_NE(n, "talvorin-net-fw");
    EXPECT_NE(n, "talvorin-net-fwd");
  }
  handle.reset();
  EXPECT_TRUE(eventually([] { return !thread_named("talvorin-net"); }));
}

}  // namespace
