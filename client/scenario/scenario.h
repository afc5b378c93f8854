#pragma once
// The scenario runner: opens a real window (and optionally a secondary
// one), renders a fixed number of frames of a named scenario, writes the
// last frame as a PNG and exits. Under Xvfb with Mesa's software renderer
// it lets tests and people look at a screen.
//
// A test executable of another module registers its scenarios and hands its
// arguments over:
//   int main(int argc, char** argv) {
//     scenario::register_scenario({"members", draw_members_demo});
//     return scenario::main_with_args(argc, argv);
//   }
// Arguments: --scenario NAME --frames N --png PATH [--width W --height H]
//            [--print-windows] [--hold-until PATH] (keeps the windows open,
//            rendering, until PATH exists; 20 s at most).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uictx/context.h"
#include "uiwin/os_window.h"

namespace scenario {

using DrawFn = std::function<void(uictx::Context&, int frame)>;

struct Scenario {
  std::string name;
  DrawFn draw;                                // the main window's frame
  std::optional<uiwin::WindowDesc> secondary;  // opened before the first frame
  DrawFn draw_secondary;
  // Called once before the first frame (state set-up); may be empty.
  std::function<void(uictx::Context& main)> setup;
};

struct Options {
  std::string scenario;
  int frames = 30;
  std::string png;  // empty: no picture
  int width = 960, height = 600;
  bool print_windows = false;  // "window main 0x..." / "window secondary 0x..." on stdout
  std::string hold_until;
};

void register_scenario(Scenario s);
const Scenario* find_scenario(const std::string& name);
std::vector<std::string> scenario_names();

// 0 on success; 2 for bad arguments, 3 when no window can be opened, 4 when
// the picture cannot be written. Messages go to stderr.
int run(const Options& opts);
int main_with_args(int argc, char** argv);

}  // namespace scenario
