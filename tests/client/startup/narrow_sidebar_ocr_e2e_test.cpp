// The real program at the least window size, 720×480, against
// tools/testserver with the channels "Лобби" and "Штаб" and the room
// "Разбор" in "Штаб": the narrow layout's channel panel, opened from the
// narrow bar, shows each name whole — read back by OCR (tesseract's Russian
// model) from a screenshot of the row's rectangle in TAL_UI_ITEMS — and a
// click on each row joins it (the server prints the join). Every child is
// stopped by its own PID; every wait is bounded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "program_fixture.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;
using tal_test::EnvOverride;

// Crops the row out of the screenshot, turns it grey, inverts it (light
// text on the dark panel becomes dark on light, as the model reads best),
// scales it four times and prints what tesseract reads on one line.
const char* const kReadRowScript = R"PY(
import os, subprocess, sys
from PIL import Image, ImageOps
shot, x0, y0, x1, y1, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
img = Image.open(shot).convert('L').crop((x0, y0, x1, y1))
img = ImageOps.invert(img)
img = img.resize((img.width * 4, img.height * 4), Image.LANCZOS)
img = ImageOps.autocontrast(img)
img.save(out)
# One thread: the machine's cores are the tests' (tesseract's OpenMP would take them all).
env = dict(os.environ, OMP_THREAD_LIMIT='1')
try:
    r = subprocess.run(['/usr/bin/tesseract', out, 'stdout', '-l', 'rus', '--psm', '7'], capture_output=True,
                       text=True, timeout=8, env=env)
except subprocess.TimeoutExpired:
    print('(tesseract took over 8 s)')
    sys.exit(1)
print(r.stdout.replace('\n', ' ').strip() or r.stderr.replace('\n', ' ').strip())
sys.exit(r.returncode)
)PY";


class NarrowSidebarOcr : public Program {};

TEST_F(NarrowSidebarOcr, At720x480TheChannelPanelReadsEachNameWholeAndEachRowJoins) {
  const auto channels = dir_.path() / "channels.json";
  std::ofstream(channels) << R"({"channels":[
    {"id":1,"name":"Лобби","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null},
    {"id":2,"name":"Штаб","user_count":0,"has_password":false,"owner":null,"has_emblem":false,"emblem_ver":0,"password":null}],
    "rooms":[{"id":21,"parent":2,"name":"Разбор","user_count":0,"voice":true,"temp":false,"expires_at":0,"owner_acc":0}]})";
  const auto script = dir_.path() / "signed_in.hex";
  ASSERT_TRUE(encode_script(script, {
      R"({"name":"AuthResult","fields":{"ok":true,"error":null,"token":null,"email":"anna@mail.test","bio":null,"accent_idx":null}})",
      R"({"name":"DmList","fields":{"me":1001,"peers":[]}})"}));
  tal_test::TestServer server({.time_limit_s = 150, .channels_json = channels.string(), .script = script.string()});
  ASSERT_TRUE(server.listening()) << "the server refused its channel file";
  const std::string address = server.address();
  settings_with_server(address, true);

  const auto items_file = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items_file.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  // The least size the window allows; openbox may take a moment.
  WindowSize now;
  for (int attempt = 0; attempt < 3 && !(now.w == 720 && now.h == 480); ++attempt) {
    run({"/usr/bin/xdotool", "windowsize", id, "720", "480"});
    eventually([&] {
      now = client_size(id);
      return now.w == 720 && now.h == 480;
    }, 5s);
  }
  ASSERT_EQ(now.w, 720);
  ASSERT_EQ(now.h, 480);
  auto has = [&](const std::string& label) { return read_items(items_file).count(label) > 0; };
  // Narrow: the bar's toggle, no channel panel until it is opened.
  ASSERT_TRUE(eventually([&] { return has("narrow_channels") && !has("channel#1"); }, 30s)) << slurp(items_file) << log();
  bool open = false;
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    ASSERT_TRUE(click_item(id, items_file, "narrow_channels"));
    open = eventually([&] { return has("channel#1") && has("channel#2"); }, 5s);
  }
  ASSERT_TRUE(open) << slurp(items_file);

  // What OCR reads in the row's rectangle; the screenshot is taken again
  // until the frame of the current items is on the screen.
  // The name's stretch of the row: past the emblem (a room's line and
  // speaker) and short of the count and the star, which OCR would read as
  // letters.
  auto read_row = [&](const std::string& label, const std::string& want, std::chrono::milliseconds limit = 20s,
                      bool expect = true) {
    const bool room = label.rfind("room#", 0) == 0;
    const int left = room ? 52 : 56, right = room ? 20 : 60;
    std::string seen;
    const bool read = eventually([&] {
      const auto items = read_items(items_file);
      const auto it = items.find(label);
      if (it == items.end()) return false;
      const auto shot = dir_.path() / "sidebar.png";
      if (!screenshot(id, shot)) return false;
      const UiItem& r = it->second;
      auto [out, rc] = run({"/usr/bin/python3", "-c", kReadRowScript, shot.string(), std::to_string(int(r.x0) + left),
                            std::to_string(int(r.y0)), std::to_string(int(r.x1) - right), std::to_string(int(r.y1)),
                            (dir_.path() / (label.substr(0, label.find('#')) + ".png")).string()});
      seen = out;
      return rc == 0 && out.find(want) != std::string::npos;
    }, limit);
    if (expect) EXPECT_TRUE(read) << label << ": OCR read \"" << seen << "\", want \"" << want << "\"";
    return read;
  };
  // A row below the panel's fold is brought into view with the wheel over
  // the panel (its search field), as a user does; OCR then reads it whole.
  auto read_in_view = [&](const std::string& label, const std::string& want) {
    bool read = read_row(label, want, 4s, false);
    for (int turn = 0; turn < 6 && !read; ++turn) {
      const auto items = read_items(items_file);
      const auto at = items.find("channel_search");
      if (at == items.end()) break;
      run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(int((at->second.x0 + at->second.x1) / 2)),
           std::to_string(int((at->second.y0 + at->second.y1) / 2)), "click", "5"});
      read = read_row(label, want, 4s, false);
    }
    if (!read) read = read_row(label, want, 1s);  // says what OCR read last
    return read;
  };
  EXPECT_TRUE(read_in_view("channel#1", "Лобби"));
  EXPECT_TRUE(read_in_view("channel#2", "Штаб"));

  // A click on each row joins it: "Штаб", then its room, then "Лобби" (the
  // program starts in it). The test server keeps no members in rooms: the
  // room's join is the JoinChannel it receives for the room's id.
  auto join = [&](const std::string& label, int channel, bool room = false) {
    std::optional<std::string> joined;
    for (int attempt = 0; attempt < 3 && !joined; ++attempt) {
      if (!click_item(id, items_file, label)) break;
      joined = room ? recv_of(server, "JoinChannel", 8s, "\"channel_id\":" + std::to_string(channel) + ",")
                    : server.wait_for("JOINED user=100 channel=" + std::to_string(channel), 8s);
    }
    EXPECT_TRUE(joined) << label << "\n" << ::testing::PrintToString(server.lines()) << slurp(items_file);
  };
  join("channel#2", 2);
  // In "Штаб" its room is listed under it.
  ASSERT_TRUE(eventually([&] { return has("room#21"); }, 20s)) << slurp(items_file);
  EXPECT_TRUE(read_in_view("room#21", "Разбор"));
  join("room#21", 21, true);
  // "Лобби" now lies under "Штаб" and its room: in view (OCR reads it)
  // before the click.
  EXPECT_TRUE(read_in_view("channel#1", "Лобби"));
  join("channel#1", 1);
  if (const char* keep = std::getenv("TAL_KEEP_PNG")) EXPECT_TRUE(screenshot(id, keep));
  server.stop();
}

}  // namespace
