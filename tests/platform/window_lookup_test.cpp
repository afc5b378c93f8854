// window_frame_bounds under a private X server with openbox, checked
// against xwininfo's frame geometry for xev windows: a normal one, one 15 px
// high, a minimised one; the window list against xprop's stacking list; and
// the picked window's region rules on the fake.

#include "window_lookup.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "scratch.h"
#include "xvfb.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

std::pair<std::string, std::optional<int>> run(std::vector<std::string> argv) {
  e2e::ChildProcess p(std::move(argv));
  std::string out;
  while (auto l = p.read_line(10s)) out += *l + "\n";
  return {out, p.wait_exit(10s)};
}

using tal_test::eventually;  // tests/support/eventually.h

int field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(:\s+(-?\d+))"))) return -99999;
  return std::stoi(m[1]);
}

class WindowLookupX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testui::Xvfb::start();
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
    display_.emplace("DISPLAY", xvfb_->display_name());
    wm_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wm_->started());
    ASSERT_TRUE(eventually([] { return run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).first.find("window id") != std::string::npos; }, 10s, 50ms));
  }
  void TearDown() override {
    windows_.clear();
    if (wm_) wm_->stop();
  }
  // An xev window of the geometry, mapped and managed (and, when `framed`,
  // with the window manager's extents set); its X id. On a timeout the
  // failure says what the X server showed, so a slow machine is told apart
  // from a window manager that went away.
  std::uint64_t open_xev(const std::string& title, const std::string& geometry, bool framed = true) {
    windows_.push_back(std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{"/usr/bin/xev", "-geometry", geometry, "-name", title, "-event", "structure"}));
    std::uint64_t id = 0;
    std::string last_search, last_list, last_extents;
    int misses = 0;
    const bool ok = eventually([&] {
      last_search = run({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"}).first;
      if (last_search.empty()) return false;
      id = std::stoull(last_search);
      last_list = run({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST"}).first;
      std::ostringstream hex;
      hex << std::hex << "0x" << id;
      const auto managed = [&] {
        const auto at = last_list.find(hex.str());
        return at != std::string::npos &&
               (at + hex.str().size() == last_list.size() || !std::isxdigit(static_cast<unsigned char>(last_list[at + hex.str().size()])));
      }();
      if (!managed) {
        // openbox can miss a map request that comes in while it is still
        // starting (its check window already set): the window then stays
        // unmapped and unmanaged. Asking again maps it.
        if (++misses % 40 == 0) run({"/usr/bin/xdotool", "windowmap", std::to_string(id)});
        return false;
      }
      if (!framed) return true;
      last_extents = run({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS"}).first;
      return last_extents.find(" = ") != std::string::npos;
    }, 60s, 50ms);  // a loaded machine (the whole suite in parallel) can take long to map and frame
    EXPECT_TRUE(ok) << title << ": xdotool search gave [" << last_search << "], _NET_CLIENT_LIST [" << last_list
                    << "], extents [" << last_extents << "], window manager "
                    << (wm_ && ::kill(wm_->pid(), 0) == 0 ? "running" : "gone");
    return ok ? id : 0;
  }
  // The oracle: xwininfo's absolute client rectangle widened by the
  // extents xprop reads from the window manager's _NET_FRAME_EXTENTS.
  platform::WindowBounds xwininfo_frame(std::uint64_t id) {
    const auto out = run({"/usr/bin/xwininfo", "-id", std::to_string(id)}).first;
    const int x = field(out, "Absolute upper-left X"), y = field(out, "Absolute upper-left Y");
    const int w = field(out, "Width"), h = field(out, "Height");
    const auto ext = run({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS"}).first;
    int l = 0, r = 0, t = 0, b = 0;
    EXPECT_EQ(std::sscanf(ext.c_str() + ext.find('=') + 1, " %d, %d, %d, %d", &l, &r, &t, &b), 4) << ext;
    return {x - l, y - t, x + w + r, y + h + b};
  }
  int client_height(std::uint64_t id) { return field(run({"/usr/bin/xwininfo", "-id", std::to_string(id)}).first, "Height"); }

  std::unique_ptr<testui::Xvfb> xvfb_;
  std::optional<tal_test::EnvOverride> display_;
  std::unique_ptr<e2e::ChildProcess> wm_;
  std::vector<std::unique_ptr<e2e::ChildProcess>> windows_;
};

TEST_F(WindowLookupX11, MatchesXwininfoAndGivesNothingWhenMinimised) {
  platform::X11WindowLookup lookup;
  const auto normal = open_xev("tal-lookup-normal", "300x200+40+50");
  const auto flat = open_xev("tal-lookup-flat", "300x15+400+300");
  ASSERT_TRUE(normal && flat);
  for (auto id : {normal, flat}) {
    SCOPED_TRACE(id);
    const auto got = lookup.window_frame_bounds(id);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, xwininfo_frame(id));
  }
  // The window manager decorates the window: its frame is larger than the client.
  EXPECT_GT(lookup.window_frame_bounds(normal)->bottom - lookup.window_frame_bounds(normal)->top, 200);
  // The window asked 15 px high is framed to whatever openbox allows; the
  // lookup reports exactly that (xwininfo's client height plus the extents).
  std::printf("15 px asked: client height %d\n", client_height(flat));

  run({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(normal)});
  EXPECT_TRUE(eventually([&] { return !lookup.window_frame_bounds(normal); }, 10s, 50ms));
  const auto pick = platform::pick_window(lookup, normal);
  EXPECT_FALSE(pick.region);
  EXPECT_EQ(pick.handle, normal);
  EXPECT_FALSE(lookup.window_frame_bounds(0));
  EXPECT_FALSE(lookup.window_frame_bounds(0x7fffff0));  // no such window
}

TEST_F(WindowLookupX11, ListsTheManagedWindowsTopFirstWithTheirTitlesAsXpropStacksThem) {
  platform::X11WindowLookup lookup;
  // Listed windows are viewable: wait until openbox has mapped and framed them.
  const auto a = open_xev("tal-list-first", "200x100+10+10");
  const auto b = open_xev("tal-list-second", "200x100+300+10");
  ASSERT_TRUE(a && b);
  // The oracle: the window manager's stacking list as xprop prints it
  // (bottom to top), read from the top.
  const auto out = run({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).first;
  std::vector<std::uint64_t> want;
  std::istringstream in(out.substr(out.find('#') + 1));
  for (std::string word; in >> word;) want.push_back(std::stoull(word, nullptr, 16));
  std::reverse(want.begin(), want.end());
  ASSERT_EQ(want.size(), 2u) << out;
  const auto got = lookup.list_windows();
  std::vector<std::uint64_t> handles;
  for (const auto& w : got) handles.push_back(w.handle);
  EXPECT_EQ(handles, want);
  auto title_of = [&](std::uint64_t id) {
    for (const auto& w : got)
      if (w.handle == id) return w.title;
    return std::string("(absent)");
  };
  EXPECT_EQ(title_of(a), "tal-list-first");
  EXPECT_EQ(title_of(b), "tal-list-second");
}

TEST(WindowLookupWithoutDisplay, GivesNothing) {
  tal_test::EnvOverride no_display{"DISPLAY", std::nullopt};
  EXPECT_FALSE(platform::window_frame_bounds(1234));
  EXPECT_TRUE(platform::X11WindowLookup().list_windows().empty());
  EXPECT_EQ(platform::window_pid(1234), 0u);
}

TEST(PickWindow, RegionOnlyForVisibleWindowsOfAtLeastSixteenPixels) {
  platform::FakeWindowLookup fake;
  fake.windows[1] = platform::WindowBounds{10, 20, 330, 260};
  fake.windows[2] = platform::WindowBounds{10, 20, 330, 35};  // 15 px high
  fake.windows[3] = std::nullopt;                              // minimised
  fake.windows[4] = platform::WindowBounds{0, 0, 16, 16};      // the smallest that counts
  struct Case {
    std::uint64_t handle;
    std::optional<platform::ScreenRegion> region;
  };
  const Case cases[] = {{1, platform::ScreenRegion{10, 20, 320, 240}},
                        {2, std::nullopt},
                        {3, std::nullopt},
                        {4, platform::ScreenRegion{0, 0, 16, 16}},
                        {0, std::nullopt},
                        {99, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    const auto p = platform::pick_window(fake, c.handle);
    EXPECT_EQ(p.region, c.region);
    EXPECT_EQ(p.handle, c.handle);  // kept either way
  }
}

}  // namespace
