// The channel header on the real core against the test server over
// loopback: the PIN button puts RequestChannelPin on the wire; the emblem of
// the current channel is asked for once over 100 frames, and once more after
// a ChannelListUpdate with a new emblem version.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/app.h"
#include "app/core_start.h"
#include "app/local_proxy/local_proxy.h"
#include "theme/palette.h"
#include "ui/channel_header/channel_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "child_process.h"
#include "test_server.h"
#include "headless_ui.h"
#include "messages/codec.h"
#include "net/network.h"
#include "support/scratch.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

std::string hex_of(const messages::ControlMsg& m) {
  auto bytes = messages::encode_control_msg(m);
  EXPECT_TRUE(bytes);
  std::string out;
  for (auto b : *bytes) out += fmt::format("{:02x}", b);
  return out;
}

messages::ControlMsg channel_list(std::uint32_t emblem_ver) {
  messages::ChannelListUpdate u;
  for (std::uint32_t id : {1u, 2u}) {
    messages::ChannelInfo c;
    c.id = id;
    c.name = id == 1 ? "Штаб" : "Лобби";
    c.has_emblem = id == 1;
    c.emblem_ver = id == 1 ? emblem_ver : 0;
    u.channels.push_back(c);
  }
  return messages::ControlMsg{u};
}

// How many lines the server printed for received messages of `tag`.
std::size_t received(e2e::ChildProcess& srv, std::uint32_t tag) {
  (void)srv.wait_for("NOTHING", 300ms);  // reads what has arrived so far
  const std::string want = fmt::format("MSG {}", tag);
  return static_cast<std::size_t>(std::count(srv.lines().begin(), srv.lines().end(), want));
}

TEST(ChannelHeader, PinButtonAndOneEmblemRequestPerVersionReachTheServer) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata{"APPDATA", dir.path().string()};
  const auto script = dir.path() / "script.txt";
  messages::AuthResult signed_in;  // so the window shows the main layout
  signed_in.ok = true;
  signed_in.email = "anna@example.test";
  std::ofstream(script) << "# a signed-in account, the channel list with an emblem on channel 1\n"
                        << hex_of(messages::ControlMsg{signed_in}) << "\n"
                        << hex_of(channel_list(1)) << "\n";

  tal_test::TestServer srv({.time_limit_s = 60, .channels = "Штаб,Лобби", .script = script.string()});
  ASSERT_TRUE(srv.listening());

  testui::HeadlessUi ui{1200, 700};
  auto st = state::make_shared_state();
  state::Settings settings;
  settings.nickname = "Анна";
  settings.last_server = srv.address();
  auto handle = app::start_core(state::RepaintHook([] {}), st, settings, app::CoreStartOptions{false});
  ASSERT_TRUE(handle);
  auto app = std::make_unique<app::App>(app::core_link(*handle), settings);
  app->session.skip_auto_connect();
  app->chanprefs.path = dir.path() / "TALVORIN" / "channel-prefs.json";
  app->session.connect();
  auto draw = [&] { app->update(ui.ctx()); };

  const std::uint32_t emblem_tag = messages::tag_of(messages::ControlMsg{messages::RequestChannelEmblem{}});
  const std::uint32_t pin_tag = messages::tag_of(messages::ControlMsg{messages::RequestChannelPin{}});
  auto ready = [&] {
    return st->read([](const state::State& s) {
      return s.conn_status == state::ConnStatus::connected() && s.current_channel == 1u && !s.channel_list.empty() &&
             s.channel_list.front().has_emblem && s.account_email.has_value();
    });
  };
  tal_test::frames_until([&] { ui.frame(draw); }, ready, 5s, 10ms);
  ASSERT_TRUE(ready());
  for (int i = 0; i < 100; ++i) {
    ui.frame(draw);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(received(srv, emblem_tag), 1u);

  // A new version from the server: one more request, however many frames.
  ASSERT_TRUE(srv.write_line("send 100 " + hex_of(channel_list(2))));
  ASSERT_TRUE(srv.wait_for("SENT msg"));
  auto version_two = [&] {
    return st->read([](const state::State& s) { return !s.channel_list.empty() && s.channel_list.front().emblem_ver == 2; });
  };
  tal_test::frames_until([&] { ui.frame(draw); }, version_two, 3s, 10ms);
  ASSERT_TRUE(version_two());
  for (int i = 0; i < 100; ++i) {
    ui.frame(draw);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(received(srv, emblem_tag), 2u);

  // The PIN button: the PIN window's channel and the request on the wire.
  EXPECT_EQ(received(srv, pin_tag), 0u);
  ASSERT_TRUE(ui.click("header_pin", draw));
  EXPECT_EQ(app->main_window.dialogs.pin_window_channel, std::optional<std::uint32_t>(1));
  ASSERT_TRUE(srv.wait_for(fmt::format("MSG {}", pin_tag), 5s));
}

// Whether something accepts TCP connections on 127.0.0.1:port.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(ChannelHeader, TheGlobeStartsTheLocalProxyForTheStoredChannelProxyAndASecondClickStopsIt) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata{"APPDATA", dir.path().string()};
  const auto script = dir.path() / "script.txt";
  messages::AuthResult signed_in;
  signed_in.ok = true;
  signed_in.email = "anna@example.test";
  std::ofstream(script) << hex_of(messages::ControlMsg{signed_in}) << "\n";
  tal_test::TestServer srv({.time_limit_s = 60, .channels = "Лобби,Штаб", .script = script.string()});
  ASSERT_TRUE(srv.listening());

  testui::HeadlessUi ui{1200, 700};
  auto st = state::make_shared_state();
  state::Settings settings;
  settings.nickname = "Анна";
  settings.onboarding_done = true;
  settings.last_server = srv.address();
  auto handle = app::start_core(state::RepaintHook([] {}), st, settings, app::CoreStartOptions{false});
  ASSERT_TRUE(handle);
  auto app = std::make_unique<app::App>(app::core_link(*handle), settings);
  app->session.skip_auto_connect();
  app->chanprefs.path = dir.path() / "TALVORIN" / "channel-prefs.json";
  app->seams.proxy_log = [](const std::string&) {};
  app->session.connect();
  auto draw = [&] { app->update(ui.ctx()); };
  auto frames_until = [&](auto ok, std::chrono::milliseconds limit = 5s) {
    return tal_test::frames_until([&] { ui.frame(draw); }, ok, limit, 10ms);
  };
  ASSERT_TRUE(frames_until([&] {
    return st->read([](const state::State& s) {
      return s.conn_status == state::ConnStatus::connected() && s.current_channel.has_value() && s.account_email.has_value();
    });
  }));
  // The channel's proxy belongs to a real channel, not the lobby.
  app->send(net::cmd::JoinChannel{std::nullopt, 2});
  // The join makes the client ask for the channel's proxy; the server's
  // answer (none: its table is empty) must come before the pushed one, or
  // it takes the pushed proxy away again.
  ASSERT_TRUE(frames_until([&] {
    return st->read([](const state::State& s) { return s.current_channel == 2u && s.proxy_answered == 2u; });
  }));
  messages::ProxyCfg cfg;
  cfg.host = "198.51.100.1";
  cfg.port = 1080;
  ASSERT_TRUE(srv.write_line("send 100 " + hex_of(messages::ControlMsg{messages::ChannelProxy{2, 1, cfg}})));
  ASSERT_TRUE(frames_until([&] {
    return st->read([](const state::State& s) { return s.channel_proxy && s.channel_proxy->cfg.host == "198.51.100.1"; });
  }));
  ui.frame(draw);
  ui.frame(draw);

  ASSERT_TRUE(ui.click("header_proxy", draw));
  const auto port = app->local_proxy.port();
  ASSERT_TRUE(port);
  EXPECT_TRUE(accepts(*port));
  EXPECT_TRUE(st->read([](const state::State& s) { return s.channel_proxy && s.channel_proxy->proxy_enabled; }));
  // Frames later the same listener runs, and the globe says so in the accent.
  for (int i = 0; i < 20; ++i) ui.frame(draw);
  EXPECT_EQ(app->local_proxy.port(), port);
  const auto snap = st->read([](const state::State& s) { return s.snapshot(); });
  const auto globe = ui::decide_proxy_globe(snap, 2, true, theme::accent());
  EXPECT_EQ(globe.button.colour, theme::accent());
  EXPECT_EQ(globe.button.hover, "Прокси включён (198.51.100.1). Нажми, чтобы выключить");

  ASSERT_TRUE(ui.click("header_proxy", draw));
  EXPECT_FALSE(app->local_proxy.port());
  EXPECT_FALSE(st->read([](const state::State& s) { return s.channel_proxy && s.channel_proxy->proxy_enabled; }));
  EXPECT_TRUE(frames_until([&] { return !accepts(*port); }, 1s)) << "the listener ends after its handle went";
}

}  // namespace
