// Screen capture and the window list on a private 2560×1440 Xvfb with
// openbox. The windows are pattern_window clients (four solid patches);
// the oracles are xwininfo (where the client area is), xprop (the window
// manager's stacking list) and xrandr (the monitors, split by
// --setmonitor).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "scratch.h"
#include "screen_capture.h"
#include "window_lookup.h"
#include "xvfb.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using platform::ScreenRegion;

// pattern_window's patches: top-left, top-right, bottom-left, bottom-right.
constexpr std::uint32_t kPatches[4] = {0xC8280A, 0x14B43C, 0x1E3CDC, 0xF0DC1E};

std::string run(std::vector<std::string> argv) {
  e2e::ChildProcess p(std::move(argv));
  std::string out;
  while (auto l = p.read_line(10s)) out += *l + "\n";
  p.wait_exit(10s);
  return out;
}

using tal_test::eventually;  // tests/support/eventually.h

int field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(:\s+(-?\d+))"))) return -99999;
  return std::stoi(m[1]);
}

// The client area in root coordinates, as xwininfo reports it.
ScreenRegion client_rect(std::uint64_t id) {
  const auto out = run({"/usr/bin/xwininfo", "-id", std::to_string(id)});
  return {field(out, "Absolute upper-left X"), field(out, "Absolute upper-left Y"), field(out, "Width"), field(out, "Height")};
}

bool viewable(std::uint64_t id) { return run({"/usr/bin/xwininfo", "-id", std::to_string(id)}).find("IsViewable") != std::string::npos; }

// The window manager's stacking list, top first, from xprop.
std::vector<std::uint64_t> xprop_top_first() {
  const auto out = run({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::vector<std::uint64_t> ids;
  const auto hash = out.find('#');
  if (hash == std::string::npos) return ids;
  std::string list = out.substr(hash + 1);
  std::replace(list.begin(), list.end(), ',', ' ');
  std::istringstream in(list);
  for (std::string word; in >> word;) ids.push_back(std::stoull(word, nullptr, 16));
  std::reverse(ids.begin(), ids.end());
  return ids;
}

bool contains(const std::vector<std::uint64_t>& v, std::uint64_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

// The patch colours at the centres of the four patches of `client`, read
// from a picture that shows the root rectangle `shown` (scaled to the
// picture by the capture's nearest-neighbour rule).
void expect_patches(const platform::RgbImage& pic, const ScreenRegion& shown, const ScreenRegion& client) {
  ASSERT_GT(pic.width, 0u);
  ASSERT_EQ(pic.rgb.size(), std::size_t(pic.width) * pic.height * 3);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    const int x = client.x + client.width / 4 + (q % 2) * client.width / 2;
    const int y = client.y + client.height / 4 + (q / 2) * client.height / 2;
    const auto j = static_cast<std::size_t>((x - shown.x) * static_cast<long>(pic.width) / shown.width);
    const auto i = static_cast<std::size_t>((y - shown.y) * static_cast<long>(pic.height) / shown.height);
    ASSERT_LT(j, pic.width);
    ASSERT_LT(i, pic.height);
    const std::uint8_t* p = pic.rgb.data() + (i * pic.width + j) * 3;
    const std::uint32_t got = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    EXPECT_EQ(got, kPatches[q]) << std::hex << "at " << std::dec << x << "," << y;
  }
}

ScreenRegion as_region(const platform::WindowBounds& b) { return {b.left, b.top, b.right - b.left, b.bottom - b.top}; }

struct Pattern {
  std::unique_ptr<e2e::ChildProcess> process;
  std::uint64_t id = 0;
};

// Log lines from the capture, kept for the test to read.
struct LogLines {
  std::mutex m;
  std::vector<std::string> lines;
  platform::ScreenLogSink sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(m);
      lines.emplace_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return lines;
  }
};

Pattern start_pattern(std::vector<std::string> args) {
  Pattern p;
  args.insert(args.begin(), TAL_PATTERN_WINDOW);
  p.process = std::make_unique<e2e::ChildProcess>(std::move(args));
  if (auto line = p.process->wait_for("window ", 20s)) p.id = std::stoull(line->substr(7));
  return p;
}

class ScreenX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testui::Xvfb::start(2560, 1440);
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
    display_.emplace("DISPLAY", xvfb_->display_name());
    wm_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wm_->started());
    ASSERT_TRUE(eventually([] { return run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; }, 20s, 50ms));
  }
  void TearDown() override {
    windows_.clear();
    if (wm_) wm_->stop();
  }

  // A pattern window, managed by openbox (and, unless `shown` is false,
  // mapped and framed); its X id, 0 on a timeout.
  std::uint64_t open(std::vector<std::string> args, bool shown = true) {
    auto p = start_pattern(std::move(args));
    const std::uint64_t id = p.id;
    windows_.push_back(std::move(p));
    if (id == 0) {
      ADD_FAILURE() << "pattern_window printed no id";
      return 0;
    }
    int misses = 0;
    const bool ok = eventually([&] {
      if (!contains(xprop_top_first(), id)) {
        // openbox can miss a map request that comes in while it is still
        // starting (its check window already set): the window then stays
        // unmapped and unmanaged. Asking again maps it.
        if (++misses % 40 == 0) run({"/usr/bin/xdotool", "windowmap", std::to_string(id)});
        return false;
      }
      if (!shown) return true;
      return viewable(id) && run({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS"}).find(" = ") != std::string::npos;
    }, 60s, 50ms);
    EXPECT_TRUE(ok) << "window " << id << " not managed; window manager "
                    << (wm_ && ::kill(wm_->pid(), 0) == 0 ? "running" : "gone");
    return ok ? id : 0;
  }
  pid_t pid_of(std::uint64_t id) {
    for (const auto& w : windows_)
      if (w.id == id) return w.process->pid();
    return 0;
  }

  std::unique_ptr<testui::Xvfb> xvfb_;
  std::optional<tal_test::EnvOverride> display_;
  std::unique_ptr<e2e::ChildProcess> wm_;
  std::vector<Pattern> windows_;
};

TEST_F(ScreenX11, ListsWindowsTopFirstWithoutMinimisedToolOrUntitledOnes) {
  const auto a = open({"--title", "tal-a", "--geometry", "300x200+40+40"});
  const auto b = open({"--title", "tal-b", "--geometry", "300x200+500+40"});
  const auto bad = open({"--title", "tal-\xFF-bad", "--geometry", "300x200+900+40"});
  const auto minimised = open({"--title", "tal-min", "--iconic"}, false);
  const auto utility = open({"--title", "tal-util", "--utility", "--geometry", "300x200+40+400"});
  const auto untitled = open({"--untitled", "--geometry", "300x200+500+400"});
  ASSERT_TRUE(a && b && bad && minimised && utility && untitled);
  // The first window raised: the stacking order is no longer the order of mapping.
  run({"/usr/bin/xdotool", "windowraise", std::to_string(a)});
  ASSERT_TRUE(eventually([&] { return xprop_top_first().front() == a; }, 20s, 50ms)) << "openbox did not raise the window";

  std::vector<std::uint64_t> want;
  for (auto id : xprop_top_first())
    if (id != minimised && id != utility && id != untitled) want.push_back(id);
  platform::X11WindowLookup lookup;
  const auto got = lookup.list_windows();
  std::vector<std::uint64_t> handles;
  for (const auto& w : got) handles.push_back(w.handle);
  EXPECT_EQ(handles, want);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().handle, a);
  EXPECT_EQ(got.front().title, "tal-a");
  for (const auto& w : got) {
    if (w.handle == bad) {
      EXPECT_EQ(w.title, "tal-\xEF\xBF\xBD-bad");
    }
  }
  EXPECT_TRUE(contains(handles, bad));

  // The owner process, from _NET_WM_PID.
  EXPECT_EQ(lookup.window_pid(b), static_cast<std::uint32_t>(pid_of(b)));
  EXPECT_EQ(platform::window_pid(utility), static_cast<std::uint32_t>(pid_of(utility)));
  EXPECT_EQ(lookup.window_pid(0x7fffff0), 0u);  // no such window
  EXPECT_EQ(lookup.window_pid(0), 0u);
}

TEST_F(ScreenX11, WindowAndRegionGrabsShowThePatches) {
  const auto id = open({"--title", "pattern", "--geometry", "400x300+300+200"});
  ASSERT_TRUE(id);
  platform::X11WindowLookup lookup;
  const auto bounds = lookup.window_frame_bounds(id);
  ASSERT_TRUE(bounds);
  const ScreenRegion frame = as_region(*bounds);
  const ScreenRegion client = client_rect(id);
  LogLines log;
  auto capture = platform::x11_screen_capture(log.sink());
  ASSERT_EQ(capture->primary_screen(), (ScreenRegion{0, 0, 2560, 1440}));  // no primary monitor: the root

  auto dup = capture->create_device(platform::ScreenPoint{frame.x, frame.y});
  ASSERT_TRUE(dup) << dup.error().text;
  EXPECT_EQ((*dup)->output_rect(), (ScreenRegion{0, 0, 2560, 1440}));
  {
    SCOPED_TRACE("window grab, first after creation");
    const auto r = (*dup)->grab_frame(frame, 0);
    EXPECT_FALSE(r.lost);
    ASSERT_TRUE(r.picture);
    EXPECT_EQ(std::make_pair(r.picture->width, r.picture->height),
              platform::capture_size(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), 0));
    expect_patches(*r.picture, frame, client);
  }
  {
    SCOPED_TRACE("still desktop");
    // Whatever openbox still drew after mapping is taken by the first grabs.
    ASSERT_TRUE(eventually([&] { return !(*dup)->grab_frame(frame, 0).picture; }, 5s, 50ms));
    for (int i = 0; i < 3; ++i) {
      const auto r = (*dup)->grab_frame(frame, 0);
      EXPECT_FALSE(r.picture);
      EXPECT_FALSE(r.lost);
    }
  }
  {
    SCOPED_TRACE("still desktop, another area: a picture of that area at once");
    // A window that moved after the damage of its move was taken: its new
    // bounds are grabbed though nothing is drawn any more.
    const auto r = (*dup)->grab_frame(client, 0);
    ASSERT_TRUE(r.picture);
    expect_patches(*r.picture, client, client);
    EXPECT_FALSE((*dup)->grab_frame(client, 0).picture) << "the same area again: nothing new";
  }
  {
    SCOPED_TRACE("window moved: damage gives a new picture");
    run({"/usr/bin/xdotool", "windowmove", std::to_string(id), "900", "600"});
    ASSERT_TRUE(eventually([&] { return client_rect(id).x != client.x; }, 20s, 50ms));
    const ScreenRegion moved = client_rect(id);
    std::optional<platform::RgbImage> pic;
    ASSERT_TRUE(eventually([&] { return (pic = (*dup)->grab_frame(moved, 0).picture).has_value(); }, 5s, 50ms));
    expect_patches(*pic, moved, moved);
  }
  {
    SCOPED_TRACE("region grab scaled to 200 on the longer side");
    run({"/usr/bin/xdotool", "windowmove", std::to_string(id), "901", "600"});  // something new to see
    std::optional<platform::RgbImage> pic;
    const ScreenRegion region = client_rect(id);
    ASSERT_TRUE(eventually([&] { return (pic = (*dup)->grab_frame(region, 200).picture).has_value(); }, 5s, 50ms));
    EXPECT_EQ(pic->width, 192u);  // 400×300 at 0.5 is 200×150, cut to 192×144
    EXPECT_EQ(pic->height, 144u);
    expect_patches(*pic, region, region);
  }
  const ScreenRegion last = client_rect(id);
  {
    SCOPED_TRACE("plain path");
    const auto window = capture->capture_plain(last, 0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 400u);
    EXPECT_EQ(window->height, 288u);
    expect_patches(*window, last, last);
    const auto screen = capture->capture_plain(std::nullopt, 0);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 2560u);
    EXPECT_EQ(screen->height, 1440u);
    expect_patches(*screen, ScreenRegion{0, 0, 2560, 1440}, last);
    const auto half = capture->capture_plain(std::nullopt, 1280);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 1280u);
    EXPECT_EQ(half->height, 720u);
    expect_patches(*half, ScreenRegion{0, 0, 2560, 1440}, last);
    // Partly off the root: the part on it.
    const auto edge = capture->capture_plain(ScreenRegion{2400, 1300, 400, 300}, 0);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width, 160u);
    EXPECT_EQ(edge->height, 128u);
    EXPECT_FALSE(capture->capture_plain(ScreenRegion{10, 10, 0, 50}, 0));
    EXPECT_FALSE(capture->capture_plain(ScreenRegion{10, 10, 50, -1}, 0));
  }
  EXPECT_TRUE(log.get().empty()) << log.get().front();
}

TEST_F(ScreenX11, FollowsAWindowOntoTheSecondMonitorOnce) {
  // Two 1280×1440 monitors side by side; the right one primary.
  run({"/usr/bin/xrandr", "--setmonitor", "left", "1280/338x1440/381+0+0", "screen"});
  run({"/usr/bin/xrandr", "--setmonitor", "*right", "1280/338x1440/381+1280+0", "none"});
  const auto monitors = run({"/usr/bin/xrandr", "--listmonitors"});
  ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;

  const auto id = open({"--title", "pattern", "--geometry", "400x300+200+200"});
  ASSERT_TRUE(id);
  platform::X11WindowLookup lookup;
  LogLines log;
  auto capture = platform::x11_screen_capture(log.sink());
  EXPECT_EQ(capture->primary_screen(), (ScreenRegion{1280, 0, 1280, 1440}));
  ScreenRegion frame = as_region(*lookup.window_frame_bounds(id));
  auto dup = capture->create_device(platform::ScreenPoint{frame.x, frame.y});
  ASSERT_TRUE(dup) << dup.error().text;
  EXPECT_EQ((*dup)->output_rect(), (ScreenRegion{0, 0, 1280, 1440}));
  ASSERT_TRUE((*dup)->grab_frame(frame, 0).picture);
  EXPECT_TRUE(log.get().empty());

  run({"/usr/bin/xdotool", "windowmove", std::to_string(id), "1500", "300"});
  ASSERT_TRUE(eventually([&] { return client_rect(id).x >= 1500; }, 20s, 50ms));
  const ScreenRegion client = client_rect(id);
  frame = as_region(*lookup.window_frame_bounds(id));
  std::optional<platform::RgbImage> pic;
  ASSERT_TRUE(eventually([&] {
    const auto r = (*dup)->grab_frame(frame, 0);
    EXPECT_FALSE(r.lost);
    pic = r.picture;
    return pic.has_value();
  }, 5s, 50ms));
  EXPECT_EQ((*dup)->output_rect(), (ScreenRegion{1280, 0, 1280, 1440}));
  expect_patches(*pic, frame, client);
  // More grabs on the same monitor switch nothing more.
  for (int i = 0; i < 5; ++i) (*dup)->grab_frame(frame, 0);
  const std::vector<std::string> want{"[xshm] окно на другом мониторе — дублирую выход (1280, 0)"};
  EXPECT_EQ(log.get(), want);

  // A corner on no monitor: the grab stays on this one, cut to it.
  std::this_thread::sleep_for(1100ms);  // the next check is due
  const auto off = (*dup)->grab_frame(ScreenRegion{-300, 10, 400, 300}, 0);
  EXPECT_FALSE(off.lost);
  EXPECT_EQ((*dup)->output_rect(), (ScreenRegion{1280, 0, 1280, 1440}));
  EXPECT_EQ(log.get(), want);

  // The plain path with no area: the primary monitor from its own corner.
  const auto primary = capture->capture_plain(std::nullopt, 0);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->width, 1280u);
  EXPECT_EQ(primary->height, 1440u);
  expect_patches(*primary, ScreenRegion{1280, 0, 1280, 1440}, client);
}

TEST(ScreenX11WithoutShm, TheFastPathFailsAndThePlainPathWorks) {
  auto x = testui::Xvfb::start(640, 480, {"-extension", "MIT-SHM"});
  ASSERT_TRUE(x) << x.error();
  tal_test::EnvOverride display("DISPLAY", (*x)->display_name());
  ASSERT_EQ(run({"/usr/bin/xdpyinfo", "-queryExtensions"}).find("MIT-SHM"), std::string::npos);
  // No window manager: the window is where it asked to be, unframed.
  auto p = start_pattern({"--geometry", "400x300+40+60"});
  ASSERT_TRUE(p.id);
  ASSERT_TRUE(eventually([&] { return viewable(p.id); }, 20s, 50ms));
  LogLines log;
  auto capture = platform::x11_screen_capture(log.sink());
  const auto dup = capture->create_device(std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, 0u);
  EXPECT_NE(dup.error().text.find("MIT-SHM"), std::string::npos) << dup.error().text;
  const auto screen = capture->capture_plain(std::nullopt, 0);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 640u);
  EXPECT_EQ(screen->height, 480u);
  expect_patches(*screen, ScreenRegion{0, 0, 640, 480}, client_rect(p.id));
}

TEST(ScreenX11WithoutDisplay, NothingAndAClearError) {
  tal_test::EnvOverride no_display("DISPLAY", std::nullopt);
  auto capture = platform::x11_screen_capture([](std::string_view) {});
  const auto dup = capture->create_device(std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, 0u);
  EXPECT_NE(dup.error().text.find("DISPLAY"), std::string::npos) << dup.error().text;
  EXPECT_FALSE(capture->capture_plain(std::nullopt, 0));
  EXPECT_FALSE(capture->primary_screen());
}

}  // namespace
