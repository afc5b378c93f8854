// The program itself under a private X server with a real window manager
// (openbox): the first copy's banner and window (title, class, size limits,
// icon, checked with xprop and xdotool; a screenshot taken with PIL's
// ImageGrab over XCB), a second copy's hand-over through join_request and
// the raise of the running window (the window manager's
// _NET_ACTIVE_WINDOW, read back with xdotool), "--multi", and a login to a
// loopback tools/testserver. Every child is stopped by its own PID.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "program_fixture.h"
#include "child_process.h"
#include "test_server.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "xvfb.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

TEST_F(Program, FirstCopyWritesTheBannerAndShowsItsWindow) {
  settings_with_server("127.0.0.1:9");
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(start_lines(), 1u) << log();
  auto [props, rc] = run({"/usr/bin/xprop", "-id", id, "_NET_WM_NAME", "WM_CLASS", "WM_NORMAL_HINTS"});
  EXPECT_THAT(props, ::testing::HasSubstr("_NET_WM_NAME(UTF8_STRING) = \"ЛАДАКС\""));
  EXPECT_THAT(props, ::testing::HasSubstr("WM_CLASS(STRING) = \"TALVORIN\", \"TALVORIN\""));
  EXPECT_THAT(props, ::testing::HasSubstr(" minimum size: 720 by 480"));
  // The icon's first two cardinals: its width and height.
  EXPECT_THAT(run({"/usr/bin/xprop", "-id", id, "-len", "8", "_NET_WM_ICON"}).first,
              ::testing::HasSubstr("Icon (512 x 512)"));
  // The window as drawn: a screenshot of its area through XCB.
  auto geo = run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}).first;
  const std::string shot = (dir_.path() / "window.png").string();
  const std::string script =
      "import sys, re\n"
      "from PIL import ImageGrab\n"
      "g = dict(re.findall(r'(\\w+)=(\\d+)', sys.argv[2]))\n"
      "x, y, w, h = (int(g[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))\n"
      "im = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=sys.argv[1]).convert('RGB')\n"
      "im.save(sys.argv[3])\n"
      "px = list(im.getdata())\n"
      "light = sum(1 for p in px if min(p) > 180)\n"
      "dark = sum(1 for p in px if max(p) < 40)\n"
      "print(im.size[0], im.size[1], light, dark)\n";
  auto [stats, prc] = run({"/usr/bin/python3", "-c", script, xvfb_->display_name(), geo, shot});
  ASSERT_EQ(prc, 0) << stats;
  int w = 0, h = 0;
  long light = 0, dark = 0;
  std::stringstream(stats) >> w >> h >> light >> dark;
  EXPECT_EQ(w, 980);
  EXPECT_EQ(h, 660);
  EXPECT_GT(light, 50) << "some text is drawn";
  EXPECT_GT(dark, 980L * 660 / 2) << "on the dark background";
}

TEST_F(Program, SecondCopyHandsItsFirstLinkOverAndEndsWithoutLogging) {
  settings_with_server("127.0.0.1:9");
  ASSERT_FALSE(start_first().empty());
  const auto handover = data() / "join_request";
  // The first copy held still, so the hand-over file can be read before it
  // takes it.
  ASSERT_EQ(::kill(first_->pid(), SIGSTOP), 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto& second = start({"something", "talvorin://join?server=voice.test:7001&ch=A", "talvorin://join?ch=B"});
  EXPECT_EQ(second.wait_exit(kHandOverLimit), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kHandOverLimit);
  EXPECT_EQ(slurp(handover), "talvorin://join?server=voice.test:7001&ch=A");
  EXPECT_EQ(start_lines(), 1u) << "the second copy logs nothing";
  const std::string log_before = log();
  ASSERT_EQ(::kill(first_->pid(), SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(handover); })) << "the first copy takes the link";
  EXPECT_FALSE(first_->wait_exit(100ms)) << "and goes on running";

  // Capital letters are no deep link: nothing is handed over.
  ASSERT_EQ(::kill(first_->pid(), SIGSTOP), 0);
  auto& third = start({"TALVORIN://join?ch=A"});
  EXPECT_EQ(third.wait_exit(kHandOverLimit), 0);
  EXPECT_FALSE(std::filesystem::exists(handover));
  ASSERT_EQ(::kill(first_->pid(), SIGCONT), 0);
}

TEST_F(Program, SecondCopyRaisesTheRunningWindow) {
  settings_with_server("127.0.0.1:9");
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  e2e::ChildProcess other({"/usr/bin/xmessage", "-name", "other", "другое окно"});
  std::string other_id;
  ASSERT_TRUE(eventually([&] {
    auto w = windows_titled("other");
    if (w.empty()) return false;
    other_id = w[0];
    return true;
  }));
  run({"/usr/bin/xdotool", "windowactivate", "--sync", other_id});
  ASSERT_TRUE(eventually([&] { return active_window() == other_id + "\n"; }));
  auto& second = start({});
  EXPECT_EQ(second.wait_exit(kHandOverLimit), 0);
  EXPECT_TRUE(eventually([&] { return active_window() == id + "\n"; }, 5s)) << active_window();
  EXPECT_FALSE(std::filesystem::exists(data() / "join_request"));
  other.stop();
}

// Mesa's software rasteriser (this machine's GL) draws on the program's own
// thread unless the user chose a thread count: its worker threads, one per
// core, would each wake for every frame of an idle window.
TEST_F(Program, SoftwareRasterisingRunsOnTheDrawingThreadUnlessTheUserChoseAThreadCount) {
  settings_with_server("127.0.0.1:9");
  auto rasteriser_threads = [](pid_t pid) {
    std::size_t n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
      n += slurp(t.path() / "comm").rfind("llvmpipe-", 0) == 0;
    return n;
  };
  struct Case {
    std::optional<std::string> value;
    std::size_t threads;
  };
  for (const Case& c : {Case{std::nullopt, 0}, Case{"2", 2}}) {
    SCOPED_TRACE(c.value.value_or("unset"));
    EnvOverride lp("LP_NUM_THREADS", c.value);
    const auto items_file = dir_.path() / ("items-" + c.value.value_or("unset") + ".txt");
    EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
    ASSERT_FALSE(start_first().empty());
    // The window has drawn a frame (its items are written after each drawn
    // pass), so the GL is up.
    ASSERT_TRUE(eventually("the first frame's items", [&] { return !slurp(items_file).empty(); }, 30s));
    EXPECT_EQ(rasteriser_threads(first_->pid()), c.threads);
    programs_.clear();
  }
}

TEST_F(Program, MultiRunsAFullSecondCopy) {
  settings_with_server("127.0.0.1:9");
  ASSERT_FALSE(start_first().empty());
  start({"--multi"});
  EXPECT_TRUE(eventually([&] { return windows_titled("ЛАДАКС").size() == 2 && start_lines() == 2; }, 30s)) << log();
}

TEST_F(Program, ConnectsToTheServerOfItsSettings) {
  tal_test::TestServer server({.time_limit_s = 120, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(server.listening());
  const std::string port = server.port();
  settings_with_server("127.0.0.1:" + port);
  ASSERT_FALSE(start_first().empty());
  EXPECT_TRUE(server.wait_for("LOGIN ", 30s));
  EXPECT_TRUE(eventually([&] { return log().find("[net] вход принят: сессия=") != std::string::npos; }, 30s)) << log();
  EXPECT_THAT(log(), ::testing::HasSubstr("каналов=2"));
  server.stop();
}

// Against a scripted server (the sign-in answer encoded by tools/wiredump):
// the main layout; a window asked to shrink to 690 px stays at its 720 px
// minimum and wide; the server stopped by its PID gives the offline screen,
// whose "Сменить сервер…" (found in TAL_UI_ITEMS, clicked with xdotool)
// opens the picker; once the client has moved on to its fallback server,
// the first one restarted on the same port and picked again, the main
// layout again.
TEST_F(Program, MainLayoutOfflineScreenAndBackAgainstAScriptedServer) {
  const auto script = dir_.path() / "signed_in.hex";
  {
    const std::string json =
        R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})";
    e2e::ChildProcess enc({TAL_WIREDUMP_PATH, "--encode"});
    ASSERT_TRUE(enc.started());
    enc.write_line(json);
    enc.close_input();
    auto hex = enc.read_line(10s);
    ASSERT_TRUE(hex);
    ASSERT_EQ(hex->find("error"), std::string::npos) << *hex;
    std::ofstream(script) << *hex << "\n";
    EXPECT_EQ(enc.wait_exit(10s), 0);
  }
  auto serve = [&](const std::string& port) {
    return std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.time_limit_s = 120, .channels = "Лобби,Штаб", .script = script.string(), .port = port});
  };
  auto server = serve("0");
  ASSERT_TRUE(server->listening());
  const std::string port = server->port();
  settings_with_server("127.0.0.1:" + port);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  auto has = [&](const char* label) { return read_items(items_file).count(label) > 0; };
  // 1. Signed in: the main layout with its push-to-talk bar.
  ASSERT_TRUE(eventually([&] { return has("ptt_bar"); }, 30s)) << log();
  EXPECT_FALSE(has("change_server"));
  const std::string shot = (dir_.path() / "main.png").string();
  auto geo = run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}).first;
  auto [stats, prc] = run({"/usr/bin/python3", "-c",
                           "import sys, re\nfrom PIL import ImageGrab\n"
                           "g = dict(re.findall(r'(\\w+)=(\\d+)', sys.argv[2]))\n"
                           "x, y, w, h = (int(g[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))\n"
                           "ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=sys.argv[1]).convert('RGB').save(sys.argv[3])\n",
                           xvfb_->display_name(), geo, shot});
  EXPECT_EQ(prc, 0) << stats;
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  // 2. 690 px asked for: the window manager keeps the window's 720 px
  // minimum, where the wide layout cannot hold both side panels' names: the
  // narrow layout, its members toggle in the bar and no members column.
  run({"/usr/bin/xdotool", "windowsize", "--sync", id, "690", "660"});
  EXPECT_TRUE(eventually([&] {
    return run({"/usr/bin/xdotool", "getwindowgeometry", id}).first.find("Geometry: 720x660") != std::string::npos;
  }, 10s));
  EXPECT_TRUE(eventually([&] { return has("narrow_members") && !has("members_title"); }, 10s));
  // 3. The server goes: the offline screen; "Сменить сервер…", clicked where
  // the registry says it is, brings the server picker.
  server->stop();
  ASSERT_TRUE(eventually([&] { return has("change_server") && !has("ptt_bar"); }, 30s)) << log();
  EXPECT_FALSE(has("server_picker"));
  const UiItem b = read_items(items_file).at("change_server");
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(int((b.x0 + b.x1) / 2)), std::to_string(int((b.y0 + b.y1) / 2)),
       "click", "1"});
  EXPECT_TRUE(eventually([&] { return has("server_picker"); }, 15s));
  // 4. After two refused attempts the client moves on to its fallback
  // server; the first server is back on the same port and picked again in
  // the open picker, as a user would: the main layout again.
  ASSERT_TRUE(eventually([&] { return log().find("недоступен после 2 попыток") != std::string::npos; }, 30s)) << log();
  server = serve(port);
  ASSERT_TRUE(server->listening());
  ASSERT_TRUE(retype_item(id, items_file, "server_address", "127.0.0.1:" + port));
  ASSERT_TRUE(click_item(id, items_file, "connect"));
  EXPECT_TRUE(eventually([&] { return has("ptt_bar"); }, 90s)) << log();
  server->stop();
}

// The connection reactions against a loopback test server.
std::string hex_of(std::string_view s) {
  std::string out;
  char two[3];
  for (unsigned char c : s) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

TEST_F(Program, RejoinsTheLastChannelOfTheServersPreferencesAfterTheLogin) {
  tal_test::TestServer server({.time_limit_s = 120, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  settings_with_server(address);
  std::filesystem::create_directories(data());
  std::ofstream(data() / "channel-prefs.json")
      << R"({"migrated":true,"servers":{")" << address
      << R"(":{"favorite":null,"last_channel":"Штаб","passwords":{},"subscribed":["Штаб"]}}})";
  ASSERT_FALSE(start_first().empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s));
  const auto joined = server.wait_for("JOINED ", 30s);
  ASSERT_TRUE(joined) << log();
  EXPECT_THAT(*joined, ::testing::EndsWith(" channel=2"));
  server.stop();
}

TEST_F(Program, ACrashFileWithABadByteIsSentOnceAsFeedbackAndRemoved) {
  tal_test::TestServer server({.time_limit_s = 120, .channels = "Лобби,Штаб"});
  ASSERT_TRUE(server.listening());
  settings_with_server(server.address());
  std::filesystem::create_directories(data());
  const auto crash = data() / "crash.txt";
  std::ofstream(crash, std::ios::binary) << "[PANIC v186] сбой \xFF в декодере\n";
  ASSERT_FALSE(start_first().empty());
  const auto fb = server.wait_for("FEEDBACK ", 30s);
  ASSERT_TRUE(fb) << log();
  EXPECT_EQ(*fb, "FEEDBACK kind=1 image=0 text=" + hex_of("ПК-КРАШРЕПОРТ:\n[PANIC v186] сбой \xEF\xBF\xBD в декодере\n"));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(crash); }));
  EXPECT_FALSE(server.wait_for("FEEDBACK ", 2s)) << "sent once";
  server.stop();
}

}  // namespace
