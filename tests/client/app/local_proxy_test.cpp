// The chat header's PIN button and proxy globe on the application object:
// one RequestChannelPin with the PIN window; the globe switches the channel's
// route (State flag, SetChannelProxyFlag) and starts a real local proxy on
// loopback for the channel's entry, a second click stops it; a room names its
// parent; an incomplete entry opens the proxy window and asks for the proxy.

#include <gtest/gtest.h>


#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/local_proxy/local_proxy.h"
#include "app_rig.h"
#include "ui/channel_header/channel_header.h"

namespace {

using testapp::AppRig;

void signed_in(AppRig& r, std::uint32_t current) {
  r.app->settings.onboarding_done = true;
  r.seams().proxy_log = [](const std::string&) {};
  r.state->change_without_repaint([&](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    s.account_email = "anna@mail.test";
    s.current_channel = current;
    for (std::uint32_t id : {1u, 5u}) {
      messages::ChannelInfo c;
      c.id = id;
      c.name = id == 1 ? "Лобби" : "Штаб";
      s.channel_list.push_back(c);
    }
    messages::RoomInfo room;
    room.id = 50;
    room.parent = 5;
    room.name = "Комната";
    s.room_list.push_back(room);
  });
  r.session().skip_auto_connect();
}

void stored_proxy(AppRig& r, std::string host, std::uint16_t port, std::string login = {}, std::string password = {}) {
  r.state->change_without_repaint([&](state::State& s) {
    messages::ProxyCfg cfg;
    cfg.host = host;
    cfg.port = port;
    cfg.login = login;
    cfg.password = password;
    s.channel_proxy = state::ChannelProxyState{cfg, 5, false, 1};
  });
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

// The layout measures itself over the first frames; clicks come after.
void settle(AppRig& r) {
  for (int i = 0; i < 10; ++i) r.frame();
}

bool route_flag(AppRig& r) {
  return r.state->read([](const state::State& s) { return s.channel_proxy && s.channel_proxy->proxy_enabled; });
}

TEST(HeaderButtons, PinButtonSendsOneRequestAndOpensTheWindow) {
  for (std::uint32_t current : {5u, 50u}) {
    SCOPED_TRACE(current);
    AppRig r;
    signed_in(r, current);
    settle(r);
    r.drain();
    ASSERT_TRUE(r.ui.click("header_pin", [&] { r.app->update(r.ui.ctx()); }));
    EXPECT_EQ(r.drain_of<net::cmd::RequestChannelPin>(), (std::vector<net::cmd::RequestChannelPin>{{5, false}}));
    EXPECT_EQ(r.app->main_window.dialogs.pin_window_channel, std::optional<std::uint32_t>(5));
    EXPECT_TRUE(r.app->main_window.dialogs.pin_requested_at);
  }
}

TEST(HeaderButtons, GlobeStartsTheLocalProxyAndASecondClickStopsIt) {
  for (std::uint32_t current : {5u, 50u}) {  // a room routes its parent's proxy
    SCOPED_TRACE(current);
    AppRig r;
    signed_in(r, current);
    stored_proxy(r, "198.51.100.1", 1080);
    settle(r);
    r.drain();
    auto draw = [&] { r.app->update(r.ui.ctx()); };
    ASSERT_TRUE(r.ui.click("header_proxy", draw));
    EXPECT_EQ(r.drain_of<net::cmd::SetChannelProxyFlag>(), (std::vector<net::cmd::SetChannelProxyFlag>{{5, true}}));
    EXPECT_TRUE(route_flag(r));
    const auto port = r.app->local_proxy.port();
    ASSERT_TRUE(port);
    EXPECT_EQ(r.app->chat_inputs(r.ui.ctx()).local_proxy_port, port);  // the link cards' proxy
    EXPECT_TRUE(accepts(*port));
    // Frames later the route is still on and the same listener runs.
    r.frame();
    r.frame();
    EXPECT_EQ(r.app->local_proxy.port(), port);
    // The globe now shows the running proxy and offers to switch it off.
    const auto snap = r.state->read([](const state::State& s) { return s.snapshot(); });
    const auto globe = ui::decide_proxy_globe(snap, 5, true, theme::Palette::TEXT);
    EXPECT_EQ(globe.button.hover, "Прокси включён (198.51.100.1). Нажми, чтобы выключить");

    ASSERT_TRUE(r.ui.click("header_proxy", draw));
    EXPECT_EQ(r.drain_of<net::cmd::SetChannelProxyFlag>(), (std::vector<net::cmd::SetChannelProxyFlag>{{5, false}}));
    EXPECT_FALSE(route_flag(r));
    EXPECT_FALSE(r.app->local_proxy.port());
    EXPECT_FALSE(r.app->chat_inputs(r.ui.ctx()).local_proxy_port);
  }
}

TEST(HeaderButtons, GlobeWithoutACompleteProxyOpensTheWindowAndAsks) {
  struct Case {
    const char* name;
    bool stored;
    std::string host;
    std::uint16_t port;
    std::string login, password;
  };
  const Case cases[] = {{"no proxy", false, "", 0, "", ""},
                        {"no port", true, "198.51.100.1", 0, "", ""},
                        {"login without password", true, "198.51.100.1", 1080, "anna", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRig r;
    signed_in(r, 50);
    if (c.stored) stored_proxy(r, c.host, c.port, c.login, c.password);
    settle(r);
    r.drain();
    ASSERT_TRUE(r.ui.click("header_proxy", [&] { r.app->update(r.ui.ctx()); }));
    const auto sent = r.drain();
    EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::RequestChannelProxy{5}}));
    EXPECT_EQ(r.app->main_window.dialogs.proxy_window_channel, std::optional<std::uint32_t>(5));
    EXPECT_FALSE(r.app->local_proxy.port());
  }
}

TEST(LocalProxy, ARefusedHostStartsNothingAndTellsWhy) {
  AppRig r;
  signed_in(r, 5);
  std::vector<std::string> log;
  r.seams().proxy_log = [&](const std::string& l) { log.push_back(l); };
  stored_proxy(r, "bad host!", 1080);
  r.frame();
  const auto snap = r.state->read([](const state::State& s) { return s.snapshot(); });
  r.app->set_proxy_route(snap, 5, true, 100.0);
  EXPECT_FALSE(r.app->local_proxy.port());
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(r.app->main_window.notice->rfind("Локальный прокси не поднялся: ", 0), 0u) << *r.app->main_window.notice;
  EXPECT_DOUBLE_EQ(r.app->main_window.notice_until, 125.0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("[proxy] локальный прокси не поднялся: ", 0), 0u) << log[0];
}

TEST(LocalProxy, ReconcileFollowsTheEntryAndStopsOnceConnectedWithoutARoute) {
  AppRig r;
  signed_in(r, 5);
  std::vector<std::string> log;
  r.seams().proxy_log = [&](const std::string& l) { log.push_back(l); };
  stored_proxy(r, "198.51.100.1", 1080);
  auto snap = [&] { return r.state->read([](const state::State& s) { return s.snapshot(); }); };
  r.app->set_proxy_route(snap(), 5, true, 0);
  const auto port = r.app->local_proxy.port();
  ASSERT_TRUE(port);
  // A new version of the same proxy: re-targeted in place, same port.
  r.state->change_without_repaint([](state::State& s) {
    s.channel_proxy->ver = 2;
    s.channel_proxy->cfg.host = "198.51.100.2";
  });
  r.frame();
  EXPECT_EQ(r.app->local_proxy.port(), port);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[proxy] листенер перенастроен на лету: апстрим сменён, список доменов прежний");
  // While reconnecting, a cleared route leaves it running; once connected it stops.
  r.state->change_without_repaint([](state::State& s) {
    s.channel_proxy->proxy_enabled = false;
    s.conn_status = state::ConnStatus::connecting();
  });
  r.frame();
  EXPECT_TRUE(r.app->local_proxy.port());
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connected(); });
  r.frame();
  EXPECT_FALSE(r.app->local_proxy.port());
}

}  // namespace
