// The local proxy control on fakes: when the listener starts, is re-targeted
// or stops, what it logs, what the window's status line says, and when the
// system proxy settings are pointed at its script and put back.

#include <gtest/gtest.h>

#include "app/local_proxy/local_proxy.h"
#include "app_rig.h"
#include "fake_proxy_backend.h"
#include "gsettings_cli.h"
#include "proxy_listener/pac_script.h"
#include "registry.h"
#include "sysproxy/sysproxy.h"

namespace {

using testapp::AppRig;
using testapp::FakeProxyWorld;

// Each test drives an app through a fake proxy world that counts starts, reads, points and
// restores, then checks those counters against the log, the form's status line and the control's
// own flags. Routes enter through set_proxy_route, while later entries go to the control by apply
// or reconcile and their outcome is passed to show_local_proxy, which produces the log and status
// text. The rig preloads a connected state with channel 5 and its room 50, and the snapshots
// handed to the control carry the same pair. The last test replaces the fakes with a real
// listener, settings store and desktop keyfile, so it depends on a scratch environment.
struct ProxyRig {
  AppRig r;
  std::shared_ptr<FakeProxyWorld> w = std::make_shared<FakeProxyWorld>();
  std::vector<std::string> log;
  ProxyRig() {
    r.seams().proxy = testapp::fake_proxy_backend(w);
    r.seams().proxy_log = [this](const std::string& l) { log.push_back(l); };
    r.state->change_without_repaint([](state::State& s) {
      s.conn_status = state::ConnStatus::connected();
      s.current_channel = 5;
      messages::RoomInfo room;
      room.id = 50;
      room.parent = 5;
      s.room_list.push_back(room);
    });
  }
  app::App& app() { return *r.app; }
  const std::optional<std::string>& status() { return r.app->main_window.dialogs.proxy_form.status; }
};

// Builds a channel's proxy entry. The channel and `ver` together form the key the control reports,
// so a test raises `ver` to present a changed entry. The default list deliberately mixes a domain
// with a program name.
state::ChannelProxyState entry(std::uint32_t channel, std::uint32_t ver, std::string host,
                               std::vector<std::string> sites = {"video.example", "chrome.exe"}) {
  messages::ProxyCfg cfg;
  cfg.host = std::move(host);
  cfg.port = 1080;
  cfg.apps = std::move(sites);
  return state::ChannelProxyState{cfg, channel, true, ver};
}

// Passing nullopt gives a snapshot with no proxy entry. What that means to the control depends on
// `c`, so tests of a missing entry vary the connection status as well.
state::StateSnapshot snap_with(std::optional<state::ChannelProxyState> e,
                               state::ConnStatus c = state::ConnStatus::connected()) {
  state::StateSnapshot s;
  s.conn_status = c;
  s.channel_proxy = std::move(e);
  messages::RoomInfo room;
  room.id = 50;
  room.parent = 5;
  s.room_list.push_back(room);
  return s;
}

TEST(LocalProxyControl, RouteOnStartsOnceLogsTheSitesAndPointsTheSystemProxy) {
  // A fresh rig per pass keeps the counters at zero. Asking for room 50 must end exactly like
  // asking for channel 5, including the key {5, 1}.
  for (std::uint32_t asked : {5u, 50u}) {  // a room routes its parent's proxy
    SCOPED_TRACE(asked);
    ProxyRig g;
    g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), asked, true);
    EXPECT_EQ(g.w->starts, 1);
    EXPECT_EQ(g.w->running, 1);
    ASSERT_EQ(g.log.size(), 1u);
    // The count is of raw list entries: video.example and chrome.exe give 2, although a program
    // name does not become a domain in the script.
    EXPECT_EQ(g.log[0], "[proxy] локальный прокси на 127.0.0.1:1080, доменов в списке канала: 2");
    EXPECT_EQ(g.w->pointed, (std::vector<std::string>{proxy_listener::pac_url(1080, 1)}));
    EXPECT_TRUE(g.app().local_proxy.system_proxy_applied());
    // The snapshot holds what the settings were before they were pointed at the script; it is what
    // a later restore writes back.
    EXPECT_EQ(g.app().local_proxy.system_proxy_snapshot(), (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", "", 1}));
    EXPECT_EQ(g.app().local_proxy.key(), (std::pair<std::uint32_t, std::uint32_t>{5, 1}));
    EXPECT_FALSE(g.status());
  }
}

TEST(LocalProxyControl, TheSameEntryAgainKeepsTheListenerAndSaysPrejnijTwice) {
  ProxyRig g;
  const auto e = entry(5, 1, "198.51.100.1");
  g.app().set_proxy_route(snap_with(e), 5, true);
  // A stale note is planted so that the later check proves the line was cleared, not merely never
  // set.
  g.app().main_window.dialogs.proxy_form.status = "старая заметка";
  // show_local_proxy returns the error text when there is one, so an empty result means the apply
  // succeeded.
  EXPECT_FALSE(g.app().show_local_proxy(g.app().local_proxy.apply(e)));
  EXPECT_EQ(g.w->starts, 1);
  EXPECT_EQ(g.log.back(), "[proxy] листенер перенастроен на лету: апстрим прежний, список доменов прежний");
  EXPECT_EQ(g.w->pointed.size(), 1u);  // the list did not change: the system proxy is left alone
  EXPECT_FALSE(g.status());            // a successful apply clears the status line
}

TEST(LocalProxyControl, OnlyTheSitesChangedGivesANewGenerationAndRepointsThePac) {
  ProxyRig g;
  g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 5, true);
  auto s = snap_with(entry(5, 2, "198.51.100.1", {"video.example", "news.example"}));
  // reconcile returns an optional: there is an outcome to show only when it acted, hence the guard
  // before show_local_proxy.
  if (auto a = g.app().local_proxy.reconcile(s)) g.app().show_local_proxy(*a);
  EXPECT_EQ(g.w->starts, 1);
  EXPECT_EQ(g.log.back(), "[proxy] листенер перенастроен на лету: апстрим прежний, список доменов обновлён");
  // The second argument of pac_url is the listener's generation. A changed site list moves it from
  // 1 to 2, so the system is given a different URL while the listener itself is not restarted.
  EXPECT_EQ(g.w->pointed, (std::vector<std::string>{proxy_listener::pac_url(1080, 1), proxy_listener::pac_url(1080, 2)}));
  EXPECT_EQ(g.app().local_proxy.key(), (std::pair<std::uint32_t, std::uint32_t>{5, 2}));
  // A failing re-point is said in the log and the status line; the listener stays.
  g.w->point_error = "нет доступа";
  if (auto a = g.app().local_proxy.reconcile(snap_with(entry(5, 3, "198.51.100.1", {"a.example"})))) g.app().show_local_proxy(*a);
  EXPECT_EQ(g.w->running, 1);
  EXPECT_EQ(g.status(), std::optional<std::string>("Прокси работает, но список доменов не обновился в системе: нет доступа"));
  // The failure is second to last because one more line is logged after it in the same pass.
  EXPECT_EQ(g.log[g.log.size() - 2], "[proxy] не вышло обновить PAC в системе: нет доступа");
}

TEST(LocalProxyControl, DeclinedSystemProxyIsLeftAloneByLaterStarts) {
  ProxyRig g;
  const auto e = entry(5, 1, "198.51.100.1");
  g.app().set_proxy_route(snap_with(e), 5, true);
  // Declining while the listener runs restores the settings at once, without waiting for a stop.
  g.app().set_system_proxy_wanted(false);
  EXPECT_TRUE(g.app().local_proxy.system_proxy_declined());
  EXPECT_FALSE(g.app().local_proxy.system_proxy_applied());
  ASSERT_EQ(g.w->restored.size(), 1u);
  EXPECT_EQ(g.w->settings, (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", "", 1}));
  // Taken after the decline, so the equality below proves that the second start does not even read
  // the system settings.
  const int reads = g.w->reads;
  g.app().set_proxy_route(snap_with(e), 5, false);
  g.app().set_proxy_route(snap_with(e), 5, true);
  EXPECT_EQ(g.w->starts, 2);
  EXPECT_EQ(g.w->reads, reads);
  EXPECT_EQ(g.w->pointed.size(), 1u);
  // Stopping the route did not restore a second time: the settings had already been put back by
  // the decline.
  EXPECT_EQ(g.w->restored.size(), 1u);
  // Switched on again: pointed at the running listener's script at once.
  g.app().set_system_proxy_wanted(true);
  EXPECT_TRUE(g.app().local_proxy.system_proxy_applied());
  // The generation is 2 though the entry is still version 1: the off and on restart advanced it,
  // so generation and entry version are separate numbers.
  EXPECT_EQ(g.w->pointed.back(), proxy_listener::pac_url(1080, 2));
}

TEST(LocalProxyControl, ToggleOnWithoutAListenerOnlyClearsTheDeclinedFlag) {
  ProxyRig g;
  g.app().set_system_proxy_wanted(false);
  EXPECT_TRUE(g.w->restored.empty());  // nothing of ours was there to put back
  g.app().set_system_proxy_wanted(true);
  EXPECT_FALSE(g.app().local_proxy.system_proxy_declined());
  EXPECT_FALSE(g.app().local_proxy.system_proxy_applied());
  // With no listener there is no script to point at, so the settings are neither read nor written.
  EXPECT_EQ(g.w->reads, 0);
  EXPECT_TRUE(g.w->pointed.empty());
  EXPECT_EQ(g.w->starts, 0);
}

TEST(LocalProxyControl, WithoutAnEntryTheListenerIsKeptUntilTheFirstConnectedFrame) {
  ProxyRig g;
  g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 5, true);
  // While the connection is not up, a missing entry does not prove the proxy was removed, so a
  // drop must not cut off the running listener.
  for (auto c : {state::ConnStatus::connecting(), state::ConnStatus::reconnecting("обрыв")}) {
    if (auto a = g.app().local_proxy.reconcile(snap_with(std::nullopt, c))) g.app().show_local_proxy(*a);
    EXPECT_EQ(g.w->running, 1);
    EXPECT_TRUE(g.app().local_proxy.system_proxy_applied());
  }
  // Here the status defaults to connected, so the same missing entry now counts as a real absence:
  // the listener stops and the saved settings are restored.
  if (auto a = g.app().local_proxy.reconcile(snap_with(std::nullopt))) g.app().show_local_proxy(*a);
  EXPECT_EQ(g.w->running, 0);
  EXPECT_FALSE(g.app().local_proxy.port());
  EXPECT_FALSE(g.app().local_proxy.system_proxy_applied());
  ASSERT_EQ(g.w->restored.size(), 1u);
  EXPECT_EQ(g.w->restored[0], (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", "", 1}));
  // With no listener the reconcile starts nothing, whatever the entry.
  if (auto a = g.app().local_proxy.reconcile(snap_with(entry(5, 7, "198.51.100.9")))) g.app().show_local_proxy(*a);
  // Still the single start from set_proxy_route: reconcile adjusts or stops a running listener,
  // and starting one takes an explicit route request.
  EXPECT_EQ(g.w->starts, 1);
}

TEST(LocalProxyControl, ARefusedHostWhileRunningStopsTheListener) {
  ProxyRig g;
  g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 5, true);
  // A host carrying a scheme is rejected. The old upstream is not kept as a fallback: a failed
  // apply takes the running listener down and the system settings with it.
  const auto left = g.app().show_local_proxy(g.app().local_proxy.apply(entry(5, 2, "socks5://198.51.100.1")));
  EXPECT_EQ(g.w->running, 0);
  EXPECT_FALSE(g.app().local_proxy.port());
  EXPECT_FALSE(g.app().local_proxy.system_proxy_applied());
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, "Локальный прокси не поднялся: адрес без схемы: socks5:// писать не надо");
  EXPECT_EQ(g.status(), left);
  EXPECT_EQ(g.log.back(), "[proxy] локальный прокси не поднялся: адрес без схемы: socks5:// писать не надо");
}

TEST(LocalProxyControl, AnotherChannelsEntryIsNeverApplied) {
  ProxyRig g;
  // The window of channel 1 while the snapshot still holds channel 5's entry.
  g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 1, true);
  EXPECT_EQ(g.w->starts, 0);
  EXPECT_TRUE(g.w->pointed.empty());
  EXPECT_FALSE(g.app().local_proxy.port());
  // The flag command for channel 1 is still sent; the mismatch blocks just the local start, which
  // would otherwise use channel 5's upstream.
  EXPECT_EQ(g.r.drain_of<net::cmd::SetChannelProxyFlag>(), (std::vector<net::cmd::SetChannelProxyFlag>{{1, true}}));
}

TEST(LocalProxyControl, AFailedPointAfterAStartIsTheStatusAndTheListenerRuns) {
  ProxyRig g;
  g.w->point_error = "нет доступа";
  g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 5, true);
  EXPECT_EQ(g.w->running, 1);
  // Applied stays false when pointing fails, so the flag tracks what reached the system and not
  // what was wanted.
  EXPECT_FALSE(g.app().local_proxy.system_proxy_applied());
  EXPECT_EQ(g.status(), std::optional<std::string>("Прокси поднят, но не прописан в системе: нет доступа"));
  EXPECT_EQ(g.log.back(), "[proxy] не вышло прописать системный прокси: нет доступа");
  // The switch on again fails the same way: its own text, no log line.
  const auto lines = g.log.size();
  // The listener is running and nothing is applied, so switching on retries the pointing.
  g.app().set_system_proxy_wanted(true);
  EXPECT_EQ(g.status(), std::optional<std::string>("Не вышло прописать в системе: нет доступа"));
  EXPECT_EQ(g.log.size(), lines);
}

TEST(LocalProxyControl, DestroyingTheAppPutsTheSettingsBack) {
  auto w = std::make_shared<FakeProxyWorld>();
  {
    ProxyRig g;
    // The rig's constructor has already built a backend on its own world, so both the pointer and
    // the seam are replaced. The outer `w` outlives the rig, which lets the checks run after the
    // app is gone.
    g.w = w;
    g.r.seams().proxy = testapp::fake_proxy_backend(w);
    g.app().set_proxy_route(snap_with(entry(5, 1, "198.51.100.1")), 5, true);
    ASSERT_EQ(w->settings.auto_config_url, proxy_listener::pac_url(1080, 1));
  }
  EXPECT_EQ(w->running, 0);
  EXPECT_EQ(w->settings, (sysproxy::ProxySnapshot{"corp.test:3128", "<local>", "", 1}));
}

TEST(LocalProxyControl, OpeningThePanelResetsTheFormAndAsks) {
  ProxyRig g;
  auto& f = g.app().main_window.dialogs.proxy_form;
  f.host = "old.example";
  f.status = "что-то";
  f.editing = true;
  f.sharing = 2;
  // Discards commands queued during setup, so the final drain holds just what opening the panel
  // sent.
  g.r.drain();
  g.app().open_channel_proxy_panel(50);
  // The panel keeps the room's own id, 50, and asks for 50; unlike routing, it does not switch to
  // parent 5.
  EXPECT_EQ(g.app().main_window.dialogs.proxy_window_channel, std::optional<std::uint32_t>(50));
  ui::ProxyForm want;
  want.port_text = "1080";
  want.filled_for = 50;
  want.sharing = 1;
  // Comparing whole forms also proves that host, status and editing went back to their defaults.
  EXPECT_EQ(f, want);
  EXPECT_EQ(g.r.drain(), (std::vector<net::NetCommand>{net::cmd::RequestChannelProxy{50}}));
}

}  // namespace

namespace {

// `curl` for one URL through no proxy; the body, or "<failed>".
std::string curl_body(const std::string& url) {
  const std::string cmd = "curl -s --max-time 10 --noproxy '*' '" + url + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<failed>";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0 ? out : "<failed>";
}

// The real listener and the real settings store of a scratch data folder,
// the desktop's settings on the test home's keyfile.
TEST(LocalProxyControl, RealListenerPointsTheStoreAndTheDesktopAndTheTeardownPutsThemBack) {
  // Must come before any write: it stops the test if the desktop settings are not the scratch
  // ones, which would otherwise be changed for real.
  ASSERT_TRUE(tal_test::gsettings_is_scratch());
  ASSERT_TRUE(platform::desktop_proxy_settings());
  auto r = std::make_unique<AppRig>();
  r->seams().proxy_log = [](const std::string&) {};
  // The user's own settings before: a manual proxy in the store, none on the desktop.
  const sysproxy::ProxySnapshot earlier{"corp.test:3128", "<local>", "", 1};
  // Written before the route is switched on, because that is when the control takes the snapshot
  // it later restores.
  ASSERT_TRUE(sysproxy::write_snapshot(earlier));
  ASSERT_TRUE(tal_test::gsettings_proxy_set("mode", "'none'"));
  r->state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connected(); });
  r->app->set_proxy_route(snap_with(entry(5, 1, "198.51.100.1", {"video.example", "*.News.Example", "chrome.exe"})),
                       5, true);
  const auto* l = r->app->local_proxy.listener();
  ASSERT_NE(l, nullptr);
  // Port and generation are read from the live listener, so the expected URL follows what was
  // really bound.
  const std::string url = proxy_listener::pac_url(l->port(), l->generation());
  const std::string pac = curl_body(url);
  EXPECT_NE(pac.find("FindProxyForURL"), std::string::npos) << pac;
  EXPECT_NE(pac.find("video.example"), std::string::npos) << pac;
  // The entry was given as *.News.Example; this case-sensitive search succeeds because the script
  // holds it in lower case.
  EXPECT_NE(pac.find("news.example"), std::string::npos) << pac;
  EXPECT_EQ(pac.find("chrome.exe"), std::string::npos) << pac;
  EXPECT_NE(pac.find("PROXY 127.0.0.1:" + std::to_string(l->port())), std::string::npos) << pac;
  EXPECT_EQ(sysproxy::read_settings().auto_config_url, url);
  EXPECT_TRUE(r->app->local_proxy.system_proxy_applied());
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'auto'");
  // gsettings prints strings inside single quotes, so the expected value needs them too.
  EXPECT_EQ(tal_test::gsettings_proxy_get("autoconfig-url"), "'" + url + "'");

  // Resetting the app alone keeps the rig and its data folder alive, so the reads below see the
  // store the teardown wrote to. `l` dangles from here on.
  r->app.reset();  // the App's teardown, in the rig's data folder
  EXPECT_EQ(sysproxy::read_settings(), earlier);
  EXPECT_EQ(tal_test::gsettings_proxy_get("mode"), "'none'");
  EXPECT_EQ(tal_test::gsettings_proxy_get("autoconfig-url"), "''");
}

}  // namespace
