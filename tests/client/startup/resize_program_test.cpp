// The program signed in against a loopback tools/testserver, under its own
// Xvfb and openbox, resized as a user does: up and down through 720×480,
// 980×660, 1280×800 and 1920×1080 and maximised, twenty steps with frames
// in between. It keeps running; every screenshot's top rows are the
// window's own background (no strip of an older picture) and the
// push-to-talk bar lies wholly inside the window, drawn at its bottom.

#include <fstream>

#include "program_fixture.h"
#include "test_server.h"

namespace {

using namespace program_e2e;
using namespace std::chrono_literals;

// Asks the window manager to maximise or restore `window` as a title-bar
// button does: a _NET_WM_STATE client message to the root window (this
// xdotool has no windowstate command).
const char* const kMaximiseScript = R"PY(
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d:
    sys.exit(2)
e = Event()
c = e.xclient
c.type = 33
c.send_event = 1
c.window = int(sys.argv[2])
c.message_type = x.XInternAtom(d, b'_NET_WM_STATE', 0)
c.format = 32
c.l[0] = int(sys.argv[3])
c.l[1] = x.XInternAtom(d, b'_NET_WM_STATE_MAXIMIZED_VERT', 0)
c.l[2] = x.XInternAtom(d, b'_NET_WM_STATE_MAXIMIZED_HORZ', 0)
c.l[3] = 1
x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)PY";

// A screenshot's rows as the check needs them: "top" is the number of the
// four rows under the window's frame (rows 2 to 5, 16 px in from either
// side, clear of its rounded corners) that are one colour equal to
// `background` (r g b); "line" is true when one of the rows 50 to 100
// above the bottom (the bar's separator: the bar is 56 high, inside the
// window's margins) differs from the background over nine tenths of the
// width;
// "dot" counts the pixels other than the background inside the given box
// (the connection dot at the bar's right end).
const char* const kRowsScript = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
bg = tuple(int(v) for v in sys.argv[2:5])
x0, y0, x1, y1 = (int(float(v)) for v in sys.argv[5:9])
px = im.load()
top = sum(1 for y in range(2, 6) if all(px[x, y] == bg for x in range(16, w - 16)))
line = any(sum(1 for x in range(w) if px[x, y] != bg) * 10 >= w * 9 for y in range(max(0, h - 100), max(0, h - 50)))
dot = sum(1 for x in range(max(0, x0), min(w, x1)) for y in range(max(0, y0), min(h, y1)) if px[x, y] != bg)
print(w, h, top, int(line), dot, *px[w // 2, 2])
)PY";

class Resize : public Program {
 protected:
  // Maximising needs room for 1920×1080 inside openbox's frame.
  Resize() {
    screen_width_ = 2048;
    screen_height_ = 1280;
  }
};


TEST_F(Resize, UpAndDownAndMaximisedTwentyTimesTheProgramLivesAndDrawsTheWholeWindow) {
  const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
  ASSERT_FALSE(script.empty());
  tal_test::TestServer server({.time_limit_s = 280, .channels = "Лобби", .script = script});
  ASSERT_TRUE(server.listening());
  state::Settings s;
  s.nickname = "Проверка";
  s.last_server = server.address();
  s.onboarding_done = true;
  state::Settings::save(s);
  const auto items = dir_.path() / "items.txt";
  EnvOverride items_env{"TAL_UI_ITEMS", items.string()};
  const std::string id = start_first();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return read_items(items).count("conn_dot") > 0; }, 30s)) << log();

  // The window's background under its frame, from the first picture.
  const auto first = dir_.path() / "first.png";
  ASSERT_TRUE(screenshot(id, first));
  auto [probe, prc] = run({"/usr/bin/python3", "-c", kRowsScript, first.string(), "0", "0", "0", "0", "0", "0", "0"});
  ASSERT_EQ(prc, 0) << probe;
  int fw = 0, fh = 0, ftop = 0, fline = 0, fdot = 0, r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(probe.c_str(), "%d %d %d %d %d %d %d %d", &fw, &fh, &ftop, &fline, &fdot, &r, &g, &b), 8) << probe;
  const std::string bg[3] = {std::to_string(r), std::to_string(g), std::to_string(b)};

  // Up and down through the four sizes, maximised at the top, twenty steps.
  const WindowSize sizes[] = {{720, 480}, {980, 660}, {1280, 800}, {1920, 1080}};
  std::vector<int> path;  // index into sizes, or 4 for maximised
  for (int i = 0; path.size() < 20; i = (i + 1) % 8) path.push_back(i <= 4 ? i : 8 - i);
  bool maximised = false;
  for (std::size_t step = 0; step < path.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int k = path[step];
    if (k == 4) {
      ASSERT_EQ(run({"/usr/bin/python3", "-c", kMaximiseScript, xvfb_->display_name(), id, "1"}).second, 0);
      maximised = true;
    } else {
      if (maximised) {
        ASSERT_EQ(run({"/usr/bin/python3", "-c", kMaximiseScript, xvfb_->display_name(), id, "0"}).second, 0);
        maximised = false;
        eventually("the window no longer maximised", [&] {
          return run({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE"}).first.find("MAXIMIZED") == std::string::npos;
        }, 10s);
      }
      // A size on the way first, as a dragged edge gives, then the one asked for.
      run({"/usr/bin/xdotool", "windowsize", id, std::to_string(sizes[k].w + 37), std::to_string(sizes[k].h + 23)});
      run({"/usr/bin/xdotool", "windowsize", id, std::to_string(sizes[k].w), std::to_string(sizes[k].h)});
    }
    WindowSize now;
    ASSERT_TRUE(eventually([&] {
      now = client_size(id);
      if (k == 4) return now.w > 1920 && now.h > 1080;  // the screen less openbox's frame
      return now.w == sizes[k].w && now.h == sizes[k].h;
    }, 15s)) << "the window did not take the size; it is " << now.w << "x" << now.h;
    // Frames at the new size: the push-to-talk bar's items within it, its
    // connection dot at the right end.
    UiItem dot;
    ASSERT_TRUE(eventually([&] {
      const auto all = read_items(items);
      auto bar = all.find("ptt_bar");
      auto d = all.find("conn_dot");
      if (bar == all.end() || d == all.end()) return false;
      dot = d->second;
      return bar->second.y1 <= now.h && bar->second.y0 >= now.h - 72 && dot.x1 <= now.w && dot.x1 > now.w - 60 &&
             dot.y1 <= now.h;
    }, 15s)) << "at " << now.w << "x" << now.h << "\n" << slurp(items) << log();
    ASSERT_FALSE(first_->wait_exit(0ms)) << "the program ended after a resize to " << now.w << "x" << now.h << "\n" << log();
    // The picture of those frames on the screen: on a loaded machine the
    // whole frame that follows a resize may come a moment after the items,
    // so the screenshot is taken again until it shows it (a stale picture
    // never does).
    const auto shot = dir_.path() / ("step" + std::to_string(step) + ".png");
    int w = 0, h = 0, top = 0, line = 0, dot_px = 0;
    std::string rows;
    eventually([&] {
      if (!screenshot(id, shot)) return false;
      auto [out, rc] = run({"/usr/bin/python3", "-c", kRowsScript, shot.string(), bg[0], bg[1], bg[2], std::to_string(dot.x0),
                            std::to_string(dot.y0), std::to_string(dot.x1), std::to_string(dot.y1)});
      rows = out;
      if (rc != 0 || std::sscanf(rows.c_str(), "%d %d %d %d %d", &w, &h, &top, &line, &dot_px) != 5) return false;
      return w == now.w && h == now.h && top == 4 && line == 1 && dot_px > 10;
    }, 10s);
    ASSERT_FALSE(first_->wait_exit(0ms)) << "the program ended after a resize to " << now.w << "x" << now.h << "\n" << log();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(w, now.w);
    EXPECT_EQ(h, now.h);
    EXPECT_EQ(top, 4) << "the top rows are not the window's background at " << w << "x" << h;
    EXPECT_EQ(line, 1) << "no push-to-talk bar's edge above the bottom at " << w << "x" << h;
    EXPECT_GT(dot_px, 10) << "the connection dot is not drawn at " << w << "x" << h;
    if (const char* keep = std::getenv("TAL_KEEP_PNG_DIR"))
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / shot.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_FALSE(first_->wait_exit(0ms)) << log();
  server.stop();
}

}  // namespace
