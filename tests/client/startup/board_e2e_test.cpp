// The channel board end to end: the program signed in to a loopback
// tools/testserver under its own Xvfb and openbox, a talcli in the same
// channel. F11 (xdotool, through the program's keyboard hook) opens the
// board's own window; a map talcli pins ("/upload-map") is listed there,
// and a click at its row's rectangle (TAL_UI_ITEMS, the board's lines led
// by its title) downloads and shows it: the window's pixels hold the
// picture's colour. A "picture" whose bytes are broken shows "файл
// слишком большой или повреждён" and leaves the rest as it was.

#include <fstream>
#include <nlohmann/json.hpp>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;

constexpr const char* kBoardTitle = "ЛАДАКС — ДОСКА КАНАЛА";

// The share of the window's pixels within 40 of (r, g, b) in every channel.
double colour_share(const std::filesystem::path& png, int r, int g, int b) {
  auto [out, rc] = run({"/usr/bin/python3", "-c",
                        "import sys\nfrom PIL import Image\n"
                        "im = Image.open(sys.argv[1]).convert('RGB')\n"
                        "r, g, b = (int(v) for v in sys.argv[2:5])\n"
                        "px = list(im.getdata())\n"
                        "n = sum(1 for p in px if abs(p[0]-r) < 40 and abs(p[1]-g) < 40 and abs(p[2]-b) < 40)\n"
                        "print(n / len(px))\n",
                        png.string(), std::to_string(r), std::to_string(g), std::to_string(b)});
  if (rc != 0) return -1;
  return std::stod(out);
}

TEST_F(Program, F11OpensTheBoardAndAPinnedMapIsListedAndShown) {
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})"}));
  tal_test::TestServer server({.time_limit_s = 150, .channels = "Лобби", .script = script.string()});
  ASSERT_TRUE(server.listening());
  const std::string address = server.address();
  settings_with_server(address, true);
  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server.wait_for("LOGIN ", 30s)) << log();
  ASSERT_TRUE(eventually([&] { return read_items(items_file).count("composer_text") > 0; }, 30s)) << log();

  // The pictures: a magenta one made by PIL, and a "PNG" that is only its
  // signature and noise.
  const auto good = dir_.path() / "scheme.png";
  const auto broken = dir_.path() / "broken.png";
  ASSERT_EQ(run({"/usr/bin/python3", "-c",
                 "import sys\nfrom PIL import Image\nImage.new('RGB', (320, 200), (210, 40, 170)).save(sys.argv[1])\n",
                 good.string()}).second,
            0);
  {
    std::ofstream f(broken, std::ios::binary);
    f << "\x89PNG\r\n\x1a\n" << std::string(600, 'z');
  }

  e2e::ChildProcess cli({TAL_TALCLI_PATH, "--server", address, "--nick", "Борис", "--appdata", (dir_.path() / "cli").string(),
                         "--join", "Лобби", "--seconds", "120"});
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(server.wait_for("JOINED ", 20s));

  // F11 opens the board window; it asks for the channel's map list.
  run({"/usr/bin/xdotool", "key", "F11"});
  std::vector<std::string> boards;
  ASSERT_TRUE(eventually([&] { return !(boards = windows_titled(kBoardTitle)).empty(); }, 20s)) << log();
  ASSERT_TRUE(server.wait_for("SENT maps channel=", 10s));
  // On top of other windows and out of the taskbar, as the window manager reads it.
  const std::string wm_state = run({"/usr/bin/xprop", "-id", boards[0], "_NET_WM_STATE"}).first;
  EXPECT_NE(wm_state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << wm_state;
  EXPECT_NE(wm_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << wm_state;
  auto board_items = [&] { return read_window_items(items_file, kBoardTitle); };
  ASSERT_TRUE(eventually([&] { return board_items().count("tablet_add_map") > 0; }, 10s)) << slurp(items_file);

  ASSERT_TRUE(cli.write_line("/upload-map " + good.string()));
  auto pinned = server.wait_for("MAP-PINNED ", 20s);
  ASSERT_TRUE(pinned);
  const std::string file_id = pinned->substr(pinned->find("file=") + 5, pinned->find(' ', pinned->find("file=")) - pinned->find("file=") - 5);
  const std::string row = "map#" + file_id;
  ASSERT_TRUE(eventually([&] { return board_items().count(row) > 0; }, 15s)) << slurp(items_file);

  auto click_board = [&](const std::string& label) {
    const auto all = board_items();
    auto it = all.find(label);
    if (it == all.end()) return false;
    run({"/usr/bin/xdotool", "mousemove", "--window", boards[0], std::to_string(int((it->second.x0 + it->second.x1) / 2)),
         std::to_string(int((it->second.y0 + it->second.y1) / 2)), "click", "1"});
    return true;
  };
  ASSERT_TRUE(click_board(row));
  ASSERT_TRUE(server.wait_for("SENT map id=" + file_id, 15s)) << "the click asks for the map's bytes";
  ASSERT_TRUE(eventually([&] { return board_items().count("tablet_image_view") > 0; }, 15s)) << slurp(items_file) << log();
  const auto shot = dir_.path() / "board.png";
  // The picture reaches the screen a frame or two after its item: the
  // board is grabbed until it shows the colour (bounded), then judged.
  eventually("the picture's colour on the board", [&] {
    return screenshot(boards[0], shot) && colour_share(shot, 210, 40, 170) > 0.03;
  }, 10s);
  ASSERT_TRUE(screenshot(boards[0], shot));
  const double share = colour_share(shot, 210, 40, 170);
  EXPECT_GT(share, 0.03) << "the picture's colour on the board";
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) std::filesystem::copy_file(shot, std::string(keep) + ".board.png",
                                                                                 std::filesystem::copy_options::overwrite_existing);

  // The broken one: listed, and its view says so; the good one stays listed.
  ASSERT_TRUE(cli.write_line("/upload-map " + broken.string()));
  auto pinned2 = server.wait_for("MAP-PINNED ", 20s);
  ASSERT_TRUE(pinned2);
  const std::string bad_id = pinned2->substr(pinned2->find("file=") + 5, pinned2->find(' ', pinned2->find("file=")) - pinned2->find("file=") - 5);
  ASSERT_TRUE(eventually([&] { return board_items().count("map#" + bad_id) > 0; }, 15s));
  ASSERT_TRUE(click_board("map#" + bad_id));
  ASSERT_TRUE(eventually([&] { return board_items().count("tablet_map_bad") > 0; }, 15s)) << slurp(items_file);
  EXPECT_EQ(board_items().count(row), 1u) << "the other map is still listed";
  EXPECT_EQ(board_items().count("tablet_image_view"), 0u);
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) {
    EXPECT_TRUE(screenshot(boards[0], std::string(keep) + ".board_bad.png"));
  }
  // Back to the good one: shown again.
  ASSERT_TRUE(click_board(row));
  EXPECT_TRUE(eventually([&] { return board_items().count("tablet_image_view") > 0; }, 15s));

  // F11 again closes it.
  run({"/usr/bin/xdotool", "key", "F11"});
  EXPECT_TRUE(eventually([&] { return windows_titled(kBoardTitle).empty(); }, 15s));
  // Opened again, its own close (the window manager's Alt+F4) closes it
  // for good: the next F11 opens it again.
  run({"/usr/bin/xdotool", "key", "F11"});
  ASSERT_TRUE(eventually([&] { return !(boards = windows_titled(kBoardTitle)).empty(); }, 15s));
  run({"/usr/bin/xdotool", "windowactivate", "--sync", boards[0]});
  run({"/usr/bin/xdotool", "key", "alt+F4"});
  EXPECT_TRUE(eventually([&] { return windows_titled(kBoardTitle).empty(); }, 15s)) << "the close button closes the board";
  // A measurement window: half a second in which the board may not come back.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(windows_titled(kBoardTitle).empty()) << "and it stays closed";
  run({"/usr/bin/xdotool", "key", "F11"});
  EXPECT_TRUE(eventually([&] { return !windows_titled(kBoardTitle).empty(); }, 15s)) << "F11 opens it again";
  cli.stop();
  server.stop();
}

}  // namespace
