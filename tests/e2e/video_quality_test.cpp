// A viewer's quality request through the test server: two cores started as
// the application starts them; the viewer's VideoQualityRequest reaches the
// sender's State as its want, from the viewer's own id, with the server's
// QUALITY line; one naming a member who is not in the viewer's channel goes
// nowhere.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "net/network.h"
#include "net/network_options.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using e2e::eventually;

struct Core {
  state::StateHandle st = state::make_shared_state();
  std::unique_ptr<net::NetHandle> h;
  explicit Core(const std::string& address, const std::string& nick) {
    auto impl = std::make_shared<net::NetOptionsImpl>();
    impl->log = [](std::string_view) {};
    h = std::make_unique<net::NetHandle>(
        net::start_network(state::RepaintHook([] {}), nullptr, st, state::Settings{}, net::NetOptions{impl, nullptr}));
    h->cmd_tx.send(net::cmd::Connect{address, nick, std::nullopt});
  }
  std::uint64_t own() const {
    return st->read([](const state::State& s) { return s.own_user.value_or(0); });
  }
};

TEST(VideoQuality, AViewersRequestReachesTheSenderAsItsWantFromTheViewer) {
  tal_test::ScratchDir scratch;
  tal_test::EnvOverride appdata("APPDATA", scratch.path().string());
  tal_test::TestServer srv({.voice = true, .time_limit_s = 60, .channels = "Лобби,Другой"});
  ASSERT_TRUE(srv.listening());
  const std::string address = srv.address();
  Core sender(address, "Вещатель"), viewer(address, "Зритель");
  ASSERT_TRUE(eventually([&] { return sender.own() != 0 && viewer.own() != 0; }));
  const auto s = sender.own(), v = viewer.own();

  viewer.h->cmd_tx.send(net::cmd::VideoQualityRequest{s, 1920, 3, 3, 7});
  auto line = srv.wait_for("QUALITY ", 10s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, fmt::format("QUALITY from={} target={} level=3 codecs=3 max_dim=1920 loss=7", v, s));
  ASSERT_TRUE(eventually([&] { return sender.st->read([&](const state::State& st) { return st.quality_wanted.count(v) > 0; }); }));
  const auto want = sender.st->read([&](const state::State& st) { return st.quality_wanted.at(v); });
  EXPECT_EQ(want.level, 3);
  EXPECT_EQ(want.codecs, 3);
  EXPECT_EQ(want.max_dim, 1920);
  EXPECT_EQ(want.loss, 7);
  EXPECT_GT(want.received_at, 0u);

  // The sender in another channel: the request is logged and goes nowhere.
  sender.h->cmd_tx.send(net::cmd::JoinChannel{std::nullopt, 2});
  ASSERT_TRUE(srv.wait_for(fmt::format("JOINED user={} channel=2", s), 10s));
  viewer.h->cmd_tx.send(net::cmd::VideoQualityRequest{s, 640, 2, 1, 0});
  ASSERT_TRUE(srv.wait_for("QUALITY ", 10s));
  auto refused = srv.wait_for("REFUSED quality", 10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, fmt::format("REFUSED quality from={} target={}", v, s));
  EXPECT_EQ(sender.st->read([&](const state::State& st) { return st.quality_wanted.at(v).max_dim; }), 1920);
}

}  // namespace
