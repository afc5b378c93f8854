/*
 * Keeps scenarios in a table by name and plays one of them in a real window. main_with_args turns
 * the arguments into Options and hands them to run, which looks the scenario up, opens its
 * windows, calls its draw functions frame after frame and reads the picture back while the last
 * counted frame is being rendered. Scenarios therefore have to be registered before main_with_args
 * is called. An optional hold phase then goes on drawing with the same functions and a running
 * frame number.
 */
#include "scenario/scenario.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "imgui.h"
#include "uictx/texture.h"
#include "uiwin/screenshot.h"
#include "uiwin/window_host.h"

namespace scenario {

namespace {

// A static inside a function is built on first use, so a registration made during static
// initialisation finds the table ready whatever the order of the source files. The map also keeps
// the names sorted for the listing.
std::map<std::string, Scenario>& registry() {
  // Kept: filled by static registration before main_with_args runs and only
  // read after, so no test sees it change.
  static std::map<std::string, Scenario> r;
  return r;
}

constexpr auto kHoldLimit = std::chrono::seconds(20);
constexpr uictx::ViewportId kSecondaryId = 1;

// An empty draw function is allowed: the window still gets its begin and end and shows the bare
// background colour.
void frame(uiwin::WindowHost& host, uiwin::OsWindow& w, const DrawFn& draw, int i) {
  w.begin_frame(host.input_time());
  if (draw) draw(w.ctx(), i);
  w.end_frame(uictx::Rgba32f{0.05f, 0.05f, 0.06f, 1.0f});
}

}  // namespace

// A second registration under the same name replaces the first.
void register_scenario(Scenario s) {
  std::string name = s.name;
  registry()[name] = std::move(s);
}

// The pointer leads into the map and stays valid when others are added, as map nodes do not move.
// An unknown name gives null.
const Scenario* find_scenario(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : &it->second;
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> out;
  for (auto& [n, s] : registry()) out.push_back(n);
  return out;
}

int run(const Options& opts) {
  const Scenario* sc = find_scenario(opts.scenario);
  if (!sc) {
    std::fprintf(stderr, "scenario: no scenario named \"%s\"\n", opts.scenario.c_str());
    return 2;
  }
  if (opts.frames < 1) {
    std::fprintf(stderr, "scenario: --frames must be at least 1\n");
    return 2;
  }
  uiwin::WindowDesc desc;
  desc.title = "TALVORIN scenario " + sc->name;
  desc.width = opts.width;
  desc.height = opts.height;
  auto host = uiwin::WindowHost::create(desc);
  if (!host) {
    std::fprintf(stderr, "scenario: %s\n", host.error().text.c_str());
    return 3;
  }
  uiwin::OsWindow& main = (*host)->main();
  uiwin::OsWindow* second = nullptr;
  if (sc->secondary) {
    auto s = (*host)->open_secondary(kSecondaryId, *sc->secondary);
    if (!s) {
      std::fprintf(stderr, "scenario: %s\n", s.error().text.c_str());
      return 3;
    }
    second = *s;
  }
  if (opts.print_windows) {
    std::printf("window main 0x%lx\n", main.x11_window());
    if (second) std::printf("window secondary 0x%lx\n", second->x11_window());
    // Output to a pipe is buffered in blocks; the flush lets a waiting reader have the ids while
    // the windows are still open.
    std::fflush(stdout);
  }
  if (sc->setup) sc->setup(main.ctx());

  std::optional<std::string> write_error;
  std::size_t last_windows = 1 + (second ? 1 : 0);
  for (int i = 0; i < opts.frames; ++i) {
    const bool last = i + 1 == opts.frames;
    // Set only ahead of the last frame, so with 30 frames the pixels are read once, at i = 29.
    if (last && !opts.png.empty()) {
      main.set_after_render([&](uiwin::OsWindow& w) {
        int width = 0, height = 0;
        auto px = w.read_pixels(width, height);
        // A failure is kept instead of returned, as this runs inside the rendering; run reports it
        // after the hold.
        if (auto r = uiwin::write_png(opts.png, px, width, height); !r) write_error = r.error();
      });
    }
    (*host)->wait_poll_events();
    frame(**host, main, sc->draw, i);
    (*host)->end_main_frame();
    if (second) frame(**host, *second, sc->draw_secondary, i);
    (*host)->draw_all_deferred(uictx::Rgba32f{0.05f, 0.05f, 0.06f, 1.0f});
    // Comes after the main, secondary and deferred windows have all been drawn, since any of them
    // may have used a texture given up during this frame.
    if (auto& t = (*host)->shared().textures) t->release_deferred();
    const std::size_t windows = 1 + (*host)->secondary_count();
    if (opts.print_windows && windows != last_windows) {
      std::printf("windows %zu at frame %d\n", windows, i);
      std::fflush(stdout);
      last_windows = windows;
    }
  }
  // The hook refers to locals of run and would write the picture again on every held frame, so it
  // is taken off here.
  main.set_after_render({});
  if (!opts.hold_until.empty()) {
    const auto until = std::chrono::steady_clock::now() + kHoldLimit;
    // Numbering goes on from the counted frames, so a scenario that sets itself up at frame 0 does
    // not do so again.
    int i = opts.frames;
    std::error_code ec;
    // With the error code, exists does not throw; a path that cannot be checked counts as absent
    // and the time limit ends the wait.
    while (!std::filesystem::exists(opts.hold_until, ec) && std::chrono::steady_clock::now() < until) {
      (*host)->wait_poll_events();
      frame(**host, main, sc->draw, i);
      if (second) frame(**host, *second, sc->draw_secondary, i);
      ++i;
      (*host)->sleep_briefly();
    }
  }
  if (write_error) {
    std::fprintf(stderr, "scenario: %s\n", write_error->c_str());
    return 4;
  }
  return 0;
}

int main_with_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the next argument and steps past it, or gives null at the end of the list without
    // moving i.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--print-windows") {
      o.print_windows = true;
      continue;
    }
    // value() runs only once the name has matched. A missing value makes the whole chain fail, so
    // the last branch reports the option itself. A word in place of a number becomes 0 through
    // atoi, which run refuses for --frames.
    if (a == "--scenario" && (v = value())) o.scenario = v;
    else if (a == "--frames" && (v = value())) o.frames = std::atoi(v);
    else if (a == "--png" && (v = value())) o.png = v;
    else if (a == "--width" && (v = value())) o.width = std::atoi(v);
    else if (a == "--height" && (v = value())) o.height = std::atoi(v);
    else if (a == "--hold-until" && (v = value())) o.hold_until = v;
    else {
      std::fprintf(stderr, "scenario: unknown or incomplete argument \"%s\"\n", argv[i]);
      std::fprintf(stderr, "scenarios:");
      for (auto& n : scenario_names()) std::fprintf(stderr, " %s", n.c_str());
      std::fprintf(stderr, "\n");
      return 2;
    }
  }
  return run(o);
}

}  // namespace scenario
