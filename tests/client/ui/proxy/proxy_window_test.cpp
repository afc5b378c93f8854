// The channel-proxy window as tables: which case shows, what saving and
// removing send and leave in the form, the route toggle's rule, and the
// window's frame in the dialog host (a room shows its parent's proxy).

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "ui/main_window/dialog_host.h"
#include "ui/proxy/proxy_ui_texts.h"
#include "ui/proxy/proxy_window.h"

namespace {

using ui::ProxyCase;
using ui::ProxyForm;

// Follows the channel's proxy through three steps: fill_proxy_form copies the known entry into a
// ProxyForm, decide_channel_proxy_window turns snapshot and form into a view, and
// apply_proxy_window_requests turns clicks into network commands, a route choice and a close flag.
// The form is the state these steps share; it is changed in place, so several tests call a step
// twice on one form and depend on what the first call left. The entry and snapshot builders supply
// a channel 5 with a child room 50. The dialog host has a test of its own, and the last test draws
// the window and clicks it.
state::ChannelProxyState entry(std::uint32_t channel, std::string host = "198.51.100.1", std::uint16_t port = 1080,
                               std::string login = {}, std::string password = {}) {
  messages::ProxyCfg cfg;
  cfg.host = std::move(host);
  cfg.port = port;
  cfg.login = std::move(login);
  cfg.password = std::move(password);
  cfg.sharing = 2;
  cfg.apps = {"video.example", "chrome.exe"};
  return state::ChannelProxyState{cfg, channel, false, 3};
}

// The entry carries its own channel number, which need not be 5. That lets a test put another
// channel's proxy here and expect it to be ignored.
state::StateSnapshot snapshot(std::optional<state::ChannelProxyState> e) {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  messages::ChannelInfo c;
  c.id = 5;
  c.name = "Штаб";
  s.channel_list.push_back(c);
  messages::RoomInfo room;
  room.id = 50;
  room.parent = 5;
  s.room_list.push_back(room);
  s.channel_proxy = std::move(e);
  return s;
}

TEST(ProxyWindow, TheFourCases) {
  struct Case {
    const char* name;
    bool owns, has_entry, editing;
    ProxyCase shown;
  };
  // The editing flag counts only for an owner, so a member with a stale flag still gets A. An
  // editing owner gets C with or without an entry. Otherwise an entry gives D to owner and member
  // alike, and without one the owner sees B and the member A.
  const Case cases[] = {
      {"member, no proxy", false, false, false, ProxyCase::A},
      {"member, no proxy, a stale editing flag", false, false, true, ProxyCase::A},
      {"owner, no proxy", true, false, false, ProxyCase::B},
      {"owner editing, no proxy", true, false, true, ProxyCase::C},
      {"owner editing, a proxy", true, true, true, ProxyCase::C},
      {"owner, a proxy", true, true, false, ProxyCase::D},
      {"member, a proxy", false, true, false, ProxyCase::D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyForm f;
    f.editing = c.editing;
    // The explicit std::optional gives both branches of the conditional a common type; a bare
    // entry and nullopt have none.
    const auto v = ui::decide_channel_proxy_window(snapshot(c.has_entry ? std::optional(entry(5)) : std::nullopt), 5,
                                                   c.owns, f, {});
    EXPECT_EQ(v.shown, c.shown);
    EXPECT_EQ(v.name, "Штаб");
    if (c.shown == ProxyCase::A) {
      EXPECT_EQ(v.text, ui::proxy_texts::kNoProxyMember);
    }
    if (c.shown == ProxyCase::B) {
      EXPECT_EQ(v.text, ui::proxy_texts::kNoProxyOwner);
    }
    if (c.shown == ProxyCase::C) {
      // The hint appears only where there is an existing proxy. It fits the save, which sends no
      // password at all when the field is empty.
      EXPECT_EQ(v.password_hint, c.has_entry ? "не менять" : "");
    }
    if (c.shown == ProxyCase::D) {
      EXPECT_EQ(v.offer, "Канал предлагает прокси SOCKS5 198.51.100.1:1080");
      EXPECT_EQ(v.sites_line, std::optional<std::string>("Для приложений: video.example, chrome.exe"));
    }
  }
  // Another channel's entry counts as none.
  EXPECT_EQ(ui::decide_channel_proxy_window(snapshot(entry(1)), 5, false, {}, {}).shown, ProxyCase::A);
  // HTTP CONNECT is named so.
  auto http = entry(5);
  http.cfg.kind = 1;
  EXPECT_EQ(ui::decide_channel_proxy_window(snapshot(http), 5, false, {}, {}).offer,
            "Канал предлагает прокси HTTP CONNECT 198.51.100.1:1080");
}

TEST(ProxyWindow, ARoomShowsItsParentsProxyInTheDialogHost) {
  auto s = snapshot(entry(5));
  // Being an admin is what makes the host report the viewer as owner, checked by owns below.
  s.own_is_admin = true;
  ui::MainWindowState st;
  // The window is opened with the room's id, while the entry is stored for channel 5. The host has
  // to resolve 50 to its parent first, or the proxy would not be found and the case would not be
  // D.
  st.dialogs.proxy_window_channel = 50;
  const auto v = ui::decide_dialog_host(s, st, {});
  ASSERT_EQ(v.windows.size(), 1u);
  const auto& w = v.windows[0];
  EXPECT_EQ(w.channel_id, 5u);
  ASSERT_TRUE(w.proxy);
  EXPECT_EQ(w.proxy->shown, ProxyCase::D);
  EXPECT_TRUE(w.proxy->owns);
  EXPECT_EQ(w.proxy->name, "Штаб");
  EXPECT_EQ(w.title, "\xee\x8a\x88 ПРОКСИ КАНАЛА");
}

TEST(ProxyWindow, TheFillRule) {
  ProxyForm f;
  // A port and a password already present do not block the fill while the host is empty. The port
  // is overwritten, 1080 becoming 8080, and the password is kept.
  f.port_text = "1080";
  f.filled_for = 5;
  f.password = "typed";
  ui::fill_proxy_form(f, entry(5, "198.51.100.1", 8080, "anna"), 5, true);
  EXPECT_EQ(f.host, "198.51.100.1");
  EXPECT_EQ(f.port_text, "8080");
  EXPECT_EQ(f.login, "anna");
  EXPECT_EQ(f.sharing, 2);
  EXPECT_EQ(f.sites_text, "video.example, chrome.exe");
  EXPECT_EQ(f.password, "typed");  // never filled from the channel
  // A later answer does not overwrite what is there; nor while editing.
  ui::fill_proxy_form(f, entry(5, "198.51.100.2"), 5, true);
  EXPECT_EQ(f.host, "198.51.100.1");
  ProxyForm editing;
  editing.filled_for = 5;
  // The host is empty, which alone would let the fill happen; the flag stops it for the same
  // channel, so an answer arriving late cannot replace what the owner is typing.
  editing.editing = true;
  ui::fill_proxy_form(editing, entry(5), 5, true);
  EXPECT_EQ(editing.host, "");
  // Another channel's form is filled anew; a member's never.
  ui::fill_proxy_form(editing, entry(7), 7, true);
  // The form was marked for channel 5, so the request for 7 counts as a change of channel and
  // fills it even though the editing flag was set before the call.
  EXPECT_EQ(editing.host, "198.51.100.1");
  ProxyForm member;
  ui::fill_proxy_form(member, entry(5), 5, false);
  // Compared with a whole fresh form and not just the host, so a member's call may not leave other
  // traces either.
  EXPECT_EQ(member, ProxyForm{});
}

TEST(ProxyWindow, PortsAsSaved) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // Spaces around the number and one leading plus are accepted; a second plus, an inner space or a
  // trailing letter is refused. The range is checked before narrowing, since 65536 would become 0
  // in sixteen bits. The twenty-digit text exceeds even 64 bits and must be refused, not wrapped.
  const Case cases[] = {{" 8080 ", 8080}, {"+8080", 8080}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt},
                        {"65536", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}, {"80a", std::nullopt},
                        {"", std::nullopt}, {"++80", std::nullopt}, {"99999999999999999999", std::nullopt},
                        {"8 080", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::parse_proxy_port(c.text), c.port);
    ProxyForm f;
    f.editing = true;
    f.host = "198.51.100.1";
    f.port_text = c.text;
    // The same text goes through a real save as well, so the parser and the window cannot disagree
    // about which ports are valid.
    const auto e = ui::apply_proxy_window_requests(f, 5, std::nullopt, {.save = true}, true);
    if (c.port) {
      ASSERT_EQ(e.commands.size(), 1u);
      EXPECT_EQ(std::get<net::cmd::SetChannelProxy>(e.commands[0]).port, *c.port);
      EXPECT_FALSE(f.status);
    } else {
      EXPECT_TRUE(e.commands.empty());
      EXPECT_EQ(f.status, std::optional<std::string>("Порт должен быть числом 1–65535"));
      EXPECT_TRUE(f.editing);  // the form stays with its contents
      EXPECT_EQ(f.port_text, c.text);
    }
  }
}

TEST(ProxyWindow, ThePortIsCheckedBeforeTheHost) {
  ProxyForm f;
  // Both fields are wrong here, so the status tells which check ran first. Once the port is
  // corrected, a second save on the same form replaces the port message with the one about the
  // host.
  f.host = "socks5://x";
  f.port_text = "0";
  ui::apply_proxy_window_requests(f, 5, std::nullopt, {.save = true}, true);
  EXPECT_EQ(f.status, std::optional<std::string>("Порт должен быть числом 1–65535"));
  f.port_text = "1080";
  const auto e = ui::apply_proxy_window_requests(f, 5, std::nullopt, {.save = true}, true);
  EXPECT_TRUE(e.commands.empty());
  EXPECT_EQ(f.status, std::optional<std::string>("адрес без схемы: socks5:// писать не надо"));  // Cyrillic: unchanged
}

TEST(ProxyWindow, ARefusalStartsWithACapitalOnlyWhenItIsAnAsciiLetter) {
  EXPECT_EQ(ui::refusal_for_status("bad host"), "Bad host");
  // A Cyrillic letter takes two bytes in UTF-8, so capitalising by the first byte alone would
  // damage it. Such texts must come back unchanged.
  EXPECT_EQ(ui::refusal_for_status("пустой адрес"), "пустой адрес");
  EXPECT_EQ(ui::refusal_for_status("1 thing"), "1 thing");
  // There is no first character to look at here, so the function must test for empty before
  // reading one.
  EXPECT_EQ(ui::refusal_for_status(""), "");
}

TEST(ProxyWindow, SavingSendsTheTrimmedFormAndClosesIt) {
  ProxyForm f;
  f.editing = true;
  f.host = "  proxy.example ";
  f.port_text = "1080";
  f.login = " anna ";
  f.password = " secret ";
  f.sharing = 2;
  // Commas and newlines both separate, pieces are trimmed and empty ones dropped, so this text
  // gives exactly three apps.
  f.sites_text = "a, b\n,, c";
  auto with_kind = entry(5);
  // The save takes the kind from the existing entry. Without that, saving an HTTP CONNECT proxy
  // would send kind 0 and turn it into SOCKS5.
  with_kind.cfg.kind = 1;
  const auto e = ui::apply_proxy_window_requests(f, 5, with_kind, {.save = true}, true);
  net::cmd::SetChannelProxy want;
  want.channel_id = 5;
  want.enabled = true;
  want.host = "proxy.example";
  want.port = 1080;
  want.login = "anna";
  want.password = " secret ";  // as typed
  want.kind = 1;               // the entry's
  want.sharing = 2;
  want.apps = {"a", "b", "c"};
  EXPECT_EQ(e.commands, (std::vector<net::NetCommand>{want}));
  EXPECT_EQ(f.password, "");
  EXPECT_FALSE(f.editing);
  // Saving ends the editing but leaves the window open; removing, tested below, closes it.
  EXPECT_FALSE(e.close);
  // An empty password sends none; without an entry the kind is SOCKS5.
  f.editing = true;
  // The first save emptied the password, so repeating it on this form tests the empty field with
  // no further setup. The command then holds nullopt, which is distinct from an empty string.
  const auto e2 = ui::apply_proxy_window_requests(f, 5, std::nullopt, {.save = true}, true);
  ASSERT_EQ(e2.commands.size(), 1u);
  const auto& c2 = std::get<net::cmd::SetChannelProxy>(e2.commands[0]);
  EXPECT_EQ(c2.password, std::nullopt);
  EXPECT_EQ(c2.kind, 0);
}

TEST(ProxyWindow, RemovingSendsNoConfigurationAndEmptiesTheForm) {
  ProxyForm f;
  f.host = "proxy.example";
  f.port_text = "1080";
  f.sharing = 1;
  f.filled_for = 5;
  f.editing = true;
  f.status = "x";
  // Removal and a route change arrive in one request and both take effect: the removal becomes a
  // command, and the route choice is handed back in the result.
  const auto e = ui::apply_proxy_window_requests(f, 5, entry(5), {.remove = true, .route = false}, false);
  net::cmd::SetChannelProxy want;
  // Only the channel is set. A command with all its other fields at their defaults is what stands
  // for removal.
  want.channel_id = 5;
  EXPECT_EQ(e.commands, (std::vector<net::NetCommand>{want}));
  EXPECT_EQ(f, ProxyForm{});
  // Equality with a fresh form would still hold if fresh forms began with a port or a sharing
  // mode, so these two defaults are pinned separately.
  EXPECT_EQ(f.port_text, "");
  EXPECT_EQ(f.sharing, 0);
  EXPECT_EQ(e.route, std::optional<bool>(false));
  EXPECT_TRUE(e.close);
}

TEST(ProxyWindow, TheRouteToggleRule) {
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string login, password;
    bool route;
    bool enabled;
    std::optional<std::string> warning;
  };
  const std::string no_pw(ui::proxy_texts::kNoPassword), incomplete(ui::proxy_texts::kIncomplete);
  // A login without a password disables the toggle only while the route is off. With the route on
  // it stays usable, so it can still be switched off, and the warning shows in both cases. An
  // empty host or port 0 gives the other warning.
  const Case cases[] = {
      {"complete", "198.51.100.1", 1080, "", "", false, true, std::nullopt},
      {"login and password", "198.51.100.1", 1080, "anna", "pw", false, true, std::nullopt},
      {"login without password, off", "198.51.100.1", 1080, "anna", "", false, false, no_pw},
      {"login without password, on", "198.51.100.1", 1080, "anna", "", true, true, no_pw},
      {"no port", "198.51.100.1", 0, "", "", false, false, incomplete},
      {"no host", "", 1080, "", "", false, false, incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = entry(5, c.host, c.port, c.login, c.password);
    e.proxy_enabled = c.route;
    const auto v = ui::decide_channel_proxy_window(snapshot(e), 5, false, {}, {});
    ASSERT_EQ(v.shown, ProxyCase::D);
    EXPECT_EQ(v.route_on, c.route);
    EXPECT_EQ(v.route_enabled, c.enabled);
    EXPECT_EQ(v.route_warning, c.warning);
  }
}

// The drawn window: clicks come back as requests; a disabled toggle is deaf.
TEST(ProxyWindow, DrawnClicksBecomeRequests) {
  testui::HeadlessUi ui(1280, 800);
  // Returns a draw function that refers to the caller's view, form and result, so all three must
  // outlive it.
  auto draw_once = [&](const ui::ProxyWindowView& v, ProxyForm& f, ui::ProxyWindowRequests& out) {
    return [&] {
      ImGui::SetNextWindowSize(ImVec2(420, 780));
      ImGui::Begin("proxy");
      auto r = ui::channel_proxy_window(ui.ctx(), v, f);
      // A frame without a click returns an empty request. Storing only non-empty ones keeps the
      // click's result if further frames are drawn after it.
      if (r != ui::ProxyWindowRequests{}) out = r;
      ImGui::End();
    };
  };
  {
    ProxyForm f;
    f.editing = true;
    const auto v = ui::decide_channel_proxy_window(snapshot(entry(5)), 5, true, f, {});
    ui::ProxyWindowRequests got;
    auto d = draw_once(v, f, got);
    // One frame is drawn first so that the buttons exist by the time the click looks for them.
    ui.frame(d);
    ASSERT_TRUE(ui.click("proxy_save", d));
    EXPECT_TRUE(got.save);
    got = {};
    ASSERT_TRUE(ui.click("proxy_remove", d));
    EXPECT_TRUE(got.remove);
  }
  // With a login but no password the toggle is drawn disabled. The click must still find it, yet
  // no request may come back; the complete proxy asks for the route to be turned on.
  for (bool lacking : {false, true}) {
    SCOPED_TRACE(lacking);
    ProxyForm f;
    const auto v = ui::decide_channel_proxy_window(snapshot(entry(5, "198.51.100.1", 1080, lacking ? "anna" : "")), 5,
                                                   false, f, {});
    ui::ProxyWindowRequests got;
    auto d = draw_once(v, f, got);
    ui.frame(d);
    ASSERT_TRUE(ui.click("proxy_route", d));
    EXPECT_EQ(got.route, lacking ? std::nullopt : std::optional<bool>(true));
  }
}

}  // namespace
