// The channel-proxy window of the real program under its own Xvfb and
// openbox, against tools/testserver --admin-nick; every click lands on a
// TAL_UI_ITEMS rectangle. The owner opens the window from the channel's
// menu, sets the proxy up (a bad port first: the red line, the fields
// kept), saves it (the server's RECV line masks the password), sees the
// channel's proxy come back, routes through it (the local proxy serves its
// script, the desktop's settings point at it) and closes the program, which
// puts the desktop's settings back. The desktop's settings are GIO's keyfile
// in the test's own config folder. Every child is stopped by its own PID.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "gsettings_cli.h"
#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

class ProxyWindowProgram : public Program {
 protected:
  // The window's content is taller than the window: the wheel over it
  // brings its foot (the buttons) into view, as a person scrolls.
  void scroll_window_down(const std::string& window, const std::filesystem::path& items) {
    const auto all = read_items(items);
    const auto it = all.find("proxy_host");
    if (it == all.end()) return;
    run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(int(it->second.x1 + 40)),
         std::to_string(int(it->second.y1 + 100)), "click", "--repeat", "12", "--delay", "30", "5"});
    wait_scrolled(items, "proxy_host", it->second.y0);
  }
  // Waits (bounded) until the wheel has moved the form: `label` lies away
  // from `y0` (or has scrolled out of the list), and holds still there.
  void wait_scrolled(const std::filesystem::path& items, const std::string& label, float y0) {
    eventually("the form scrolled", [&] {
      const auto all = read_items(items);
      const auto it = all.find(label);
      return it == all.end() || it->second.y0 != y0;
    }, 5s);
    item_settled(items, label, 3s);
  }
};

TEST_F(ProxyWindowProgram, OwnerSetsTheProxyUpRoutesThroughItAndClosingPutsTheDesktopBack) {
  ASSERT_TRUE(tal_test::gsettings_is_scratch());
  ASSERT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), (dir_.path() / "config").string());
  // The user's own desktop setting before the program ran.
  ASSERT_TRUE(tal_test::gsettings_proxy_set("mode", "'none'"));

  const auto channels = dir_.path() / "channels.json";
  std::ofstream(channels) << R"({"channels":[
    {"id":1,"name":"Лобби","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null},
    {"id":2,"name":"Штаб","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null}],
    "rooms":[]})";
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.time_limit_s = 200, .channels_json = channels.string(), .script = script.string(), .admin_nick = "Проверка"});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  settings_with_server(address, true);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const std::string& label) { return read_items(items_file).count(label) > 0; };
  ASSERT_TRUE(eventually([&] { return has("channel#2"); }, 40s)) << slurp(items_file) << log();
  // Into "Штаб" first: the channel's proxy is kept for the current channel.
  // The first click after the window maps can be lost to its focusing.
  std::optional<std::string> join;
  for (int attempt = 0; attempt < 3 && !join; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "channel#2"));
    join = recv_of(server, "JoinChannel", 5s);
  }
  ASSERT_TRUE(join) << slurp(items_file);
  ASSERT_TRUE(eventually([&] {
    const auto items = read_items(items_file);
    const auto c1 = items.find("channel#1"), c2 = items.find("channel#2");
    return c1 != items.end() && c2 != items.end() && c2->second.y0 < c1->second.y0;
  }, 20s)) << slurp(items_file);

  // The channel's menu, "Прокси канала…": the window opens and asks for
  // the proxy (a click on a menu that has just opened can be lost: again).
  bool window = false;
  for (int attempt = 0; attempt < 3 && !window; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "channel#2", 3));
    if (!eventually([&] { return has("menu:Прокси канала…"); }, 5s)) continue;
    item_settled(items_file, "menu:Прокси канала…", 3s);  // a popup's first frame is laid out away from its place
    ASSERT_TRUE(click_item(id, items_file, "menu:Прокси канала…"));
    window = eventually([&] { return has("proxy_set_up"); }, 8s);
  }
  ASSERT_TRUE(window) << slurp(items_file) << log();
  auto asked = recv_of(server, "RequestChannelProxy", 15s);
  ASSERT_TRUE(asked) << log();
  EXPECT_THAT(*asked, ::testing::HasSubstr(R"("channel_id":2)"));
  // The form is as tall as its content: its first frames settle its size,
  // and a click while the button still moves can miss; it is clicked again
  // (at rest) until the fields show.
  for (int i = 0; i < 5 && !has("proxy_host"); ++i) {
    item_settled(items_file, "proxy_set_up", 3s);
    click_item(id, items_file, "proxy_set_up");
    eventually([&] { return has("proxy_host"); }, 3s);
  }
  ASSERT_TRUE(eventually([&] { return has("proxy_host") && has("proxy_save"); }, 15s)) << slurp(items_file);

  // A bad port: the red line, nothing sent, the fields kept.
  ASSERT_TRUE(retype_item(id, items_file, "proxy_host", "198.51.100.1"));
  ASSERT_TRUE(retype_item(id, items_file, "proxy_port", "80a"));
  scroll_window_down(id, items_file);
  ASSERT_TRUE(click_item(id, items_file, "proxy_save"));
  ASSERT_TRUE(eventually([&] { return has("proxy_status"); }, 10s)) << slurp(items_file);
  EXPECT_FALSE(recv_of(server, "SetChannelProxy", 1500ms));
  EXPECT_TRUE(has("proxy_host"));  // the form stays open

  // Then the port, a login and password and the sites; "Сохранить".
  const float low_y = read_items(items_file).count("proxy_port") ? read_items(items_file).at("proxy_port").y0 : -1;
  for (int i = 0; i < 12; ++i) run({"/usr/bin/xdotool", "click", "4"});  // back to the top
  wait_scrolled(items_file, "proxy_port", low_y);
  ASSERT_TRUE(retype_item(id, items_file, "proxy_port", "1080"));
  ASSERT_TRUE(retype_item(id, items_file, "proxy_login", "raid"));
  ASSERT_TRUE(retype_item(id, items_file, "proxy_password", "s3cret"));
  ASSERT_TRUE(retype_item(id, items_file, "proxy_sites", "video.example, chrome.exe"));
  scroll_window_down(id, items_file);
  ASSERT_TRUE(click_item(id, items_file, "proxy_save"));
  auto saved = recv_of(server, "SetChannelProxy", 15s);
  ASSERT_TRUE(saved) << log();
  EXPECT_THAT(*saved, ::testing::HasSubstr(R"("host":"198.51.100.1")"));
  EXPECT_THAT(*saved, ::testing::HasSubstr(R"("port":1080)"));
  EXPECT_THAT(*saved, ::testing::HasSubstr(R"("login":"raid")"));
  EXPECT_THAT(*saved, ::testing::HasSubstr(R"("password":"<masked, 6 bytes>")"));
  EXPECT_THAT(*saved, ::testing::HasSubstr(R"(["video.example","chrome.exe"])"));
  EXPECT_EQ(saved->find("s3cret"), std::string::npos);
  for (const auto& l : server.lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  ASSERT_TRUE(server.wait_for("PROXY channel=2 ver=1 set", 10s));

  // The answer brings the channel's proxy (case D); the route switch starts
  // the local proxy, whose script the desktop's settings now name.
  ASSERT_TRUE(eventually([&] { return has("proxy_route"); }, 15s)) << slurp(items_file);
  // A click lost on a loaded machine is made again, only while no listener
  // has started (a second click would switch the route off).
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "proxy_route"));
    started = eventually([&] { return log().find("[proxy] локальный прокси на 127.0.0.1:") != std::string::npos; }, 8s);
  }
  ASSERT_TRUE(started) << log();
  std::string url;
  ASSERT_TRUE(eventually([&] {
    url = tal_test::gsettings_proxy_get("autoconfig-url");
    return url.find("/proxy.pac?v=") != std::string::npos;
  }, 15s)) << log();
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'auto'");
  url = url.substr(1, url.size() - 2);  // without the quotes
  EXPECT_THAT(log(), ::testing::HasSubstr("[proxy] локальный прокси на 127.0.0.1:"));
  auto [pac, rc] = run({"/usr/bin/curl", "-s", "--max-time", "10", "--noproxy", "*", url});
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(pac, ::testing::HasSubstr("FindProxyForURL"));
  EXPECT_THAT(pac, ::testing::HasSubstr("video.example"));
  EXPECT_THAT(slurp(data() / "registry" / "internet-settings.json"), ::testing::HasSubstr("AutoConfigURL"));

  // Closing the program (the window manager's close) puts the desktop back.
  run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  key(id, "alt+F4");
  EXPECT_EQ(first_->wait_exit(30s), 0) << log();
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'none'");
  EXPECT_EQ(tal_test::gsettings_proxy_get("autoconfig-url"), "''");
}

}  // namespace
