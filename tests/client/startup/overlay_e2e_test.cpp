// The overlay HUD tiles of the real program under its own Xvfb and openbox,
// signed in to tools/testserver with the overlay on and two talcli members
// in its channel: one undecorated always-on-top window "ЛАДАКС HUD" per
// member, out of the taskbar, 180 × 180 at the first two grid places; a
// drag moves one through the window manager and settings.json keeps the new
// place; a double-click on a tile brings the main window back to the front;
// a member who leaves loses the tile. Every child is stopped by its own PID.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;

class OverlayProgram : public Program {
 protected:
  struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
  };
  Geometry geometry(const std::string& id) {
    const std::string out = run({"/usr/bin/xwininfo", "-id", id}).first;
    auto field = [&](const char* name) {
      std::smatch m;
      const std::regex re(std::string(name) + R"(:\s+(-?\d+))");
      return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
    };
    return Geometry{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
  }
  std::vector<std::string> tiles() { return windows_titled("ЛАДАКС HUD"); }
  // The tile window whose top-left corner is at (x, y), if any.
  std::optional<std::string> tile_at(int x, int y) {
    for (const auto& t : tiles()) {
      const auto g = geometry(t);
      if (g.x == x && g.y == y) return t;
    }
    return std::nullopt;
  }
};

TEST_F(OverlayProgram, TwoMembersTwoTilesDraggedDoubleClickedAndOneLeaving) {
  // Signed in by the server's first message after LoginOk (an AuthResult),
  // so the program shows its main layout; with voice on, the login puts it
  // in the first channel, where the members are.
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"proverka@mail.test","bio":null,"accent_idx":null}})"}));
  tal_test::TestServer server({.voice = true, .time_limit_s = 120, .channels = "Лобби", .script = script.string()});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  auto member = [&](const char* nick) {
    return std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
        TAL_TALCLI_PATH, "--server", address, "--nick", nick, "--appdata", (dir_.path() / ("talcli-" + std::string(nick))).string(),
        "--join", "Лобби", "--seconds", "110"});
  };
  auto anna = member("Анна");
  ASSERT_TRUE(anna->wait_for(R"({"event":"status","status":"connected")", 30s));
  auto boris = member("Борис");
  ASSERT_TRUE(boris->wait_for(R"({"event":"status","status":"connected")", 30s));
  {
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address;
    s.onboarding_done = true;
    s.overlay_enabled = true;
    state::Settings::save(s);
  }
  const std::string main = start_first();
  ASSERT_FALSE(main.empty());

  // 1. Two tiles, on top, out of the taskbar, at the grid's first places.
  ASSERT_TRUE(eventually([&] { return tiles().size() == 2 && tile_at(48, 48) && tile_at(248, 48); }, 30s))
      << tiles().size() << " tiles\n" << log();
  for (const auto& t : tiles()) {
    const std::string state = run({"/usr/bin/xprop", "-id", t, "_NET_WM_STATE"}).first;
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    const auto g = geometry(t);
    EXPECT_EQ(g.w, 180);
    EXPECT_EQ(g.h, 180);
  }

  // 2. A drag of the second tile by (+300, +200): the window manager moves
  // it with the pointer, and settings.json keeps the place it ends at.
  const std::string second = *tile_at(248, 48);
  // --sync: each move returns once the pointer is there.
  run({"/usr/bin/xdotool", "mousemove", "--sync", "338", "138"});
  run({"/usr/bin/xdotool", "mousedown", "1"});
  // The pointer goes on two pixels at a time (60 at most, within the tile)
  // until the tile follows it: the press and a move past the drag
  // threshold have each reached a frame of the tile, which then handed the
  // window to the window manager, whose move the tile now is in.
  int x = 338;
  ASSERT_TRUE(eventually("the window manager moving the tile with the pointer", [&] {
    if (x < 398) x += 2;
    run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), "138"});
    return geometry(second).x > 248;
  }, 10s)) << "the pointer at " << x;
  // From there ten steps of (+30, +20), each waited for (bounded) until the
  // tile has followed the pointer.
  const int from_x = x, tile_x = geometry(second).x;
  for (int i = 1; i <= 10; ++i) {
    run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(from_x + 30 * i), std::to_string(138 + 20 * i)});
    eventually("the tile follows step " + std::to_string(i), [&] { return geometry(second).x >= tile_x + 30 * i - 25; }, 2s);
  }
  run({"/usr/bin/xdotool", "mouseup", "1"});
  ASSERT_TRUE(eventually([&] {
    const auto g = geometry(second);
    return g.x > 248 + 250 && g.y > 48 + 150;
  }, 10s)) << "the tile did not follow the pointer: " << geometry(second).x << "," << geometry(second).y;
  const auto moved = geometry(second);
  EXPECT_TRUE(eventually([&] {
    const auto tiles_saved = state::Settings::load().overlay_tiles;
    for (const auto& [id, t] : tiles_saved)
      if (std::abs(t.x - moved.x) <= 1 && std::abs(t.y - moved.y) <= 1 && t.size == 180) return true;
    return false;
  }, 10s)) << slurp(data() / "settings.json");

  // 3. The main window minimised; a double-click on a tile brings it back
  // as the active window.
  run({"/usr/bin/xdotool", "windowminimize", main});
  ASSERT_TRUE(eventually([&] { return active_window().find(main) == std::string::npos; }, 10s));
  const std::string first = *tile_at(48, 48);
  run({"/usr/bin/xdotool", "mousemove", "--window", first, "90", "60", "click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(eventually([&] { return active_window().find(main) != std::string::npos; }, 10s))
      << "active: " << active_window() << " main: " << main;

  // 4. A member who leaves loses the tile.
  boris->stop();
  EXPECT_TRUE(eventually([&] { return tiles().size() == 1; }, 20s)) << tiles().size() << " tiles";
  anna->stop();
}

}  // namespace
