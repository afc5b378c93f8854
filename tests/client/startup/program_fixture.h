#pragma once
// The program under its own Xvfb and openbox, for end-to-end tests of its
// screens: start it with scratch folders, find its window, read its item
// registry (TAL_UI_ITEMS), click an item, type, and take a screenshot.
// Test thread only; every child is stopped by its own PID.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "signed_in.h"
#include "test_server.h"
#include "gl_child_env.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "xvfb.h"

namespace program_e2e {

using namespace std::chrono_literals;
using tal_test::EnvOverride;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shared bounded wait (tests/support/eventually.h) at the pace of a
// program and its X server: a look every 50 ms, 15 s unless told.
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
inline tal_test::Waited eventually(F&& ok, std::chrono::milliseconds limit = 15s) {
  return tal_test::eventually(std::forward<F>(ok), limit, 50ms);
}
// The same, named: a failure says what was waited for.
template <class F>
inline tal_test::Waited eventually(std::string what, F&& ok, std::chrono::milliseconds limit = 15s) {
  return tal_test::eventually(std::move(what), std::forward<F>(ok), limit, 50ms);
}

// One command's output (bounded), and its exit status.
inline std::pair<std::string, std::optional<int>> run(std::vector<std::string> argv) {
  e2e::ChildProcess p(std::move(argv));
  std::string out;
  while (auto l = p.read_line(10s)) out += *l + "\n";
  return {out, p.wait_exit(10s)};
}

// Key syms outside the server's key map, each put on a key of its own
// before the window reads them: xdotool otherwise remaps a spare key for
// every such character, and a key press can then race its mapping change.
// Keycodes count from 210 (203 and 205-207 are modifiers in the server's map).
inline void map_keysyms(std::initializer_list<const char*> syms) {
  int code = 210;
  for (const char* sym : syms) run({"/usr/bin/xmodmap", "-e", "keycode " + std::to_string(code++) + " = " + sym});
}
// Real key events (XTEST) to the focused window: xdotool's --window sends
// synthetic events instead, whose modifier state is not the keyboard's.
// A window's client area as the X server has it (xwininfo; xdotool's
// geometry includes openbox's frame).
struct WindowSize {
  int w = 0, h = 0;
};
inline WindowSize client_size(const std::string& window) {
  auto geo = run({"/usr/bin/xwininfo", "-id", window}).first;
  WindowSize s;
  std::smatch m;
  if (std::regex_search(geo, m, std::regex(R"(Width:\s+(\d+))"))) s.w = std::stoi(m[1]);
  if (std::regex_search(geo, m, std::regex(R"(Height:\s+(\d+))"))) s.h = std::stoi(m[1]);
  return s;
}
inline void type_keys(const std::string& text) { run({"/usr/bin/xdotool", "type", "--delay", "60", text}); }

// The passes the program has built so far, from its TAL_UI_COUNTERS file
// (written after each pass of the main window); nothing before the first.
inline std::optional<std::uint64_t> passes_built(const std::filesystem::path& counters) {
  std::stringstream ss(slurp(counters));
  std::string key;
  std::uint64_t n = 0;
  while (ss >> key >> n)
    if (key == "passes") return n;
  return std::nullopt;
}

// The program's item registry file (TAL_UI_ITEMS): label → rectangle.
struct UiItem {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
inline std::map<std::string, UiItem> read_items(const std::filesystem::path& p) {
  std::map<std::string, UiItem> out;
  std::stringstream ss(slurp(p));
  for (std::string l; std::getline(ss, l);) {
    const auto tab = l.find('\t');
    if (tab == std::string::npos) continue;
    UiItem r;
    std::stringstream nums(l.substr(tab + 1));
    nums >> r.x0 >> r.y0 >> r.x1 >> r.y1;
    out[l.substr(0, tab)] = r;
  }
  return out;
}

// The items of one secondary window (its lines lead with the window's
// title and a tab): label → rectangle in that window's own points.
inline std::map<std::string, UiItem> read_window_items(const std::filesystem::path& p, const std::string& title) {
  std::map<std::string, UiItem> out;
  std::stringstream ss(slurp(p));
  const std::string lead = title + "\t";
  for (std::string l; std::getline(ss, l);) {
    if (!l.starts_with(lead)) continue;
    l = l.substr(lead.size());
    const auto tab = l.find('\t');
    if (tab == std::string::npos) continue;
    UiItem r;
    std::stringstream nums(l.substr(tab + 1));
    nums >> r.x0 >> r.y0 >> r.x1 >> r.y1;
    out[l.substr(0, tab)] = r;
  }
  return out;
}

// The hand-over must end within 2 s; an instrumented build starts several
// times slower on a loaded machine, so it gets more room.
#ifdef TAL_SANITIZED_BUILD
constexpr auto kHandOverLimit = std::chrono::seconds(15);
#else
constexpr auto kHandOverLimit = std::chrono::seconds(2);
#endif

inline const std::regex kStartLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[start\] TALVORIN сборка 186 \(pkg 0\.1\.0\)$)");

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* d : {"run", "home", "data", "config"}) std::filesystem::create_directories(dir_.path() / d);
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    auto x = testui::Xvfb::start(screen_width_, screen_height_, xvfb_args_);
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
    display_.emplace("DISPLAY", xvfb_->display_name());
    wm_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wm_->started());
    ASSERT_TRUE(eventually([] { return run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).first.find("window id") != std::string::npos; }))
        << "openbox did not come up";
  }
  void TearDown() override {
    programs_.clear();
    if (wm_) wm_->stop();
  }

  e2e::ChildProcess& start(std::vector<std::string> args) {
    args.insert(args.begin(), TAL_PROGRAM_PATH);
    programs_.push_back(std::make_unique<e2e::ChildProcess>(std::move(args), testui::sanitizer_env()));
    return *programs_.back();
  }
  std::filesystem::path data() const { return dir_.path() / "TALVORIN"; }
  std::string log() const { return slurp(data() / "client.log"); }
  std::size_t start_lines() const {
    std::size_t n = 0;
    std::stringstream ss(log());
    for (std::string l; std::getline(ss, l);) n += std::regex_match(l, kStartLine);
    return n;
  }
  std::vector<std::string> windows_titled(const std::string& title) {
    // Mapped windows only: a window being set up is found before its
    // size limits and icon are on it.
    auto [out, rc] = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::vector<std::string> ids;
    std::stringstream ss(out);
    for (std::string l; std::getline(ss, l);)
      if (!l.empty()) ids.push_back(l);
    return ids;
  }
  std::string active_window() { return run({"/usr/bin/xdotool", "getactivewindow"}).first; }
  // The first copy, with its window mapped.
  std::string start_first(std::vector<std::string> args = {}) {
    first_ = &start(std::move(args));
    std::string id;
    EXPECT_TRUE(eventually([&] {
      auto w = windows_titled("ЛАДАКС");
      if (w.empty() || start_lines() == 0) return false;
      id = w[0];
      return run({"/usr/bin/xdotool", "getwindowgeometry", id}).first.find("Geometry: 980x660") != std::string::npos;
    }, 30s)) << log();
    return id;
  }
  // `past_first_sign_in`: the first sign-in's create-channel form, which
  // would lie over the window's left half, is not opened.
  void settings_with_server(const std::string& address, bool past_first_sign_in = false) {
    state::Settings s;
    s.nickname = "Проверка";
    s.last_server = address;
    s.onboarding_done = past_first_sign_in;
    state::Settings::save(s);
  }

  // Clicks the middle of a registered item (button 1 unless told); false
  // when the registry has no such item.
  // One wiredump-encoded message per JSON line, as the test server's
  // --script reads them.
  bool encode_script(const std::filesystem::path& out, const std::vector<std::string>& json) {
    e2e::ChildProcess enc({TAL_WIREDUMP_PATH, "--encode"});
    if (!enc.started()) return false;
    for (const auto& j : json) enc.write_line(j);
    enc.close_input();
    std::ofstream f(out);
    for (std::size_t i = 0; i < json.size(); ++i) {
      auto hex = enc.read_line(10s);
      if (!hex || hex->find("error") != std::string::npos) {
        ADD_FAILURE() << (hex ? *hex : "no line");
        return false;
      }
      f << *hex << "\n";
    }
    return enc.wait_exit(10s) == 0;
  }
  // The first RECV line of the server naming this message (and holding
  // `with`, when given), from now on.
  std::optional<std::string> recv_of(e2e::ChildProcess& server, const std::string& name, std::chrono::milliseconds limit,
                                     const std::string& with = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto l = server.wait_for("RECV {", std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!l) return std::nullopt;
      if (l->find("\"name\":\"" + name + "\"") != std::string::npos && l->find(with) != std::string::npos) return l;
    }
    return std::nullopt;
  }
  bool click_item(const std::string& window, const std::filesystem::path& items, const std::string& label, int button = 1) {
    const auto all = read_items(items);
    const auto it = all.find(label);
    if (it == all.end()) return false;
    const UiItem& b = it->second;
    run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(int((b.x0 + b.x1) / 2)),
         std::to_string(int((b.y0 + b.y1) / 2)), "click", std::to_string(button)});
    return true;
  }
  // Types into the window that has the focus.
  void type_text(const std::string& window, const std::string& text) {
    run({"/usr/bin/xdotool", "type", "--window", window, "--delay", "40", text});
  }
  void key(const std::string& window, const std::string& keys) { run({"/usr/bin/xdotool", "key", "--window", window, keys}); }
  // A digest of the window's pixels inside an item's rectangle (empty when
  // the grab failed): a click that lands shows on the next frame there (the
  // entry's cursor and active frame, a button's pressed colour).
  std::string item_pixels(const std::string& window, const UiItem& r) {
    auto geo = run({"/usr/bin/xwininfo", "-id", window}).first;
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys, re, hashlib\nfrom PIL import ImageGrab\n"
                          "g = dict(re.findall(r'(Absolute upper-left X|Absolute upper-left Y):\\s+(-?\\d+)', sys.argv[2]))\n"
                          "x, y = int(g['Absolute upper-left X']), int(g['Absolute upper-left Y'])\n"
                          "b = [int(float(v)) for v in sys.argv[3:7]]\n"
                          "im = ImageGrab.grab(bbox=(x + b[0], y + b[1], x + max(b[2], b[0] + 1), y + max(b[3], b[1] + 1)), xdisplay=sys.argv[1])\n"
                          "print(hashlib.sha1(im.convert('RGB').tobytes()).hexdigest())\n",
                          xvfb_->display_name(), geo, std::to_string(r.x0), std::to_string(r.y0), std::to_string(r.x1),
                          std::to_string(r.y1)});
    return rc == 0 ? out : std::string();
  }
  // Runs `gesture` and waits (bounded by `limit`) until the item `label`
  // is drawn differently: the program has taken the gesture and drawn its
  // answer there. False when the item is not listed or nothing changed in
  // time (the caller's own check of what the gesture causes still decides).
  bool redrawn_after(const std::string& window, const std::filesystem::path& items, const std::string& label,
                     const std::function<void()>& gesture, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto all = read_items(items);
    const auto it = all.find(label);
    if (it == all.end()) {
      gesture();
      return false;
    }
    const std::string before = item_pixels(window, it->second);
    gesture();
    return static_cast<bool>(
        eventually(label + " redrawn after the gesture", [&] { return item_pixels(window, it->second) != before; }, limit));
  }
  // Waits (bounded) until the item `label` is listed at the same place in
  // two frames' files a moment apart: a click then lands on it, not in a
  // frame that still moves it. False when it never held still.
  bool item_settled(const std::filesystem::path& items, const std::string& label,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::optional<UiItem> last;
    return static_cast<bool>(eventually(label + " at rest", [&] {
      const auto all = read_items(items);
      const auto it = all.find(label);
      if (it == all.end()) return false;
      const bool same = last && last->x0 == it->second.x0 && last->y0 == it->second.y0;
      last = it->second;
      return same;
    }, limit));
  }
  // Runs `gesture` and waits (bounded by `limit`) until the program has
  // drawn a pass that began after it: two passes past the count before it
  // (the first may have been under way), or one and then none for a look
  // (the program went idle with the gesture drawn). The next gesture then
  // reaches a frame of its own: ImGui takes a press where the pointer is in
  // the frame that sees it. Needs TAL_UI_COUNTERS set to `counters` at the
  // program's start. False when no such pass came within the bound.
  bool drawn_after(const std::filesystem::path& counters, const std::function<void()>& gesture,
                   std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto before = passes_built(counters);
    gesture();
    std::optional<std::uint64_t> last;
    return static_cast<bool>(tal_test::eventually("a pass drawn after the gesture", [&] {
      const auto now = passes_built(counters);
      const bool past = now && (!before || *now > *before);
      const bool two = now && before && *now >= *before + 2;
      const bool idle = past && now == last;
      last = now;
      return two || idle;
    }, limit, std::chrono::milliseconds(20)));
  }
  // Clicks an item and waits (bounded by `limit`) until its pixels change:
  // the program has taken the click and drawn its answer. False when the
  // registry has no such item or nothing changed within the bound (the
  // caller's own check of what the click causes still decides).
  bool click_item_landed(const std::string& window, const std::filesystem::path& items, const std::string& label,
                         std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto all = read_items(items);
    const auto it = all.find(label);
    if (it == all.end()) return false;
    const std::string before = item_pixels(window, it->second);
    if (!click_item(window, items, label)) return false;
    return static_cast<bool>(
        eventually("the click on " + label + " shown", [&] { return item_pixels(window, it->second) != before; }, limit));
  }
  // Empties the focused entry: End, then plain BackSpaces (a Ctrl chord
  // sent right after a click was now and then lost, and new text then ran
  // on from the old).
  void empty_entry(const std::string& window, std::size_t chars = 40) {
    key(window, "End");
    run({"/usr/bin/xdotool", "key", "--window", window, "--delay", "25", "--repeat", std::to_string(std::max<std::size_t>(chars, 40)),
         "BackSpace"});
  }
  // Typing under load: a busy machine can lose the first keys before the
  // entry `label` has the focus, or before the window has read a new key
  // map. So: click the entry (waiting until the click shows), empty it on
  // a retry, `type_it()`, and wait up to `limit` for `arrived()` (what the
  // typed text causes: the server got it, an item shows); when it does not
  // come, type again into the emptied entry, `attempts` times at most.
  // True once `arrived()` held.
  bool type_until(const std::string& window, const std::filesystem::path& items, const std::string& label,
                  const std::function<void()>& type_it, const std::function<bool()>& arrived,
                  std::chrono::milliseconds limit = std::chrono::seconds(15), int attempts = 3, bool click_first = true,
                  std::size_t old_chars = 40) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (attempt > 0) std::fprintf(stderr, "typing into %s again (attempt %d)\n", label.c_str(), attempt + 1);
      if (click_first || attempt > 0) {
        if (!read_items(items).count(label)) return false;
        click_item_landed(window, items, label);
      }
      if (attempt > 0) empty_entry(window, old_chars);
      type_it();
      if (eventually(arrived, limit)) return true;
    }
    return false;
  }
  // Clicks a text field and types `text` over what it held (synthetic
  // events to `window`); false when the registry has no such item, or when
  // `arrived` (given) did not hold after three tries. Without `arrived`
  // the caller's next check tells whether the text took.
  bool retype_item(const std::string& window, const std::filesystem::path& items, const std::string& label,
                   const std::string& text, const std::function<bool()>& arrived = {}) {
    if (!arrived) {
      const auto all = read_items(items);
      const auto it = all.find(label);
      if (it == all.end()) return false;
      click_item_landed(window, items, label);
      const std::string focused = item_pixels(window, it->second);
      empty_entry(window);
      type_text(window, text);
      // The next frame shows the new text in the entry (bounded; the same
      // text as before shows no change, and the caller's check decides).
      eventually("the entry " + label + " redrawn with its text", [&] { return item_pixels(window, it->second) != focused; }, 3s);
      return true;
    }
    return type_until(window, items, label, [&] {
      empty_entry(window);
      type_text(window, text);
    }, arrived);
  }
  // The window's pixels as a PNG (PIL's ImageGrab over XCB); true on success.
  // The client area's place on the screen comes from xwininfo: under openbox
  // xdotool's window position is off by the frame's title bar, and the
  // picture would not match the item rectangles.
  bool screenshot(const std::string& window, const std::filesystem::path& png) {
    auto geo = run({"/usr/bin/xwininfo", "-id", window}).first;
    auto [out, rc] = run({"/usr/bin/python3", "-c",
                          "import sys, re\nfrom PIL import ImageGrab\n"
                          "g = dict(re.findall(r'(Absolute upper-left X|Absolute upper-left Y|Width|Height):\\s+(-?\\d+)', sys.argv[2]))\n"
                          "x, y, w, h = (int(g[k]) for k in ('Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'))\n"
                          "ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=sys.argv[1]).convert('RGB').save(sys.argv[3])\n",
                          xvfb_->display_name(), geo, png.string()});
    return rc == 0;
  }

  tal_test::ScratchDir dir_;
  EnvOverride appdata_{"APPDATA", dir_.path().string()};
  EnvOverride runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
  EnvOverride home_{"HOME", (dir_.path() / "home").string()};
  EnvOverride data_home_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  EnvOverride config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  // The desktop's settings (the proxy among them) in a keyfile under the
  // config folder above, never the user's.
  EnvOverride gsettings_{"GSETTINGS_BACKEND", "keyfile"};
  // No sound server and no session bus of the caller's: the program runs
  // without devices and without a tray host, and starts no daemon.
  EnvOverride pulse_{"PULSE_SERVER", "unix:" + (dir_.path() / "no-pulse").string()};
  EnvOverride no_autospawn_{"PULSE_CLIENTCONFIG", (dir_.path() / "no-pulse.conf").string()};
  EnvOverride dbus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  EnvOverride asan_{"ASAN_OPTIONS", testui::asan_options()};
  // The X server's screen; a test that needs a larger one sets these in its constructor.
  int screen_width_ = 1280, screen_height_ = 800;
  std::vector<std::string> xvfb_args_;  // further Xvfb arguments (an extension switched off)
  std::unique_ptr<testui::Xvfb> xvfb_;
  std::optional<EnvOverride> display_;
  std::unique_ptr<e2e::ChildProcess> wm_;
  std::vector<std::unique_ptr<e2e::ChildProcess>> programs_;
  e2e::ChildProcess* first_ = nullptr;
};

}  // namespace program_e2e
