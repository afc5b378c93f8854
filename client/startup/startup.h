#pragma once
// The program's entry, in one pass: the crash handlers first; the one-shot
// tools (key tools, benchmarks), which end the process before anything
// else exists; the single-instance test (a second copy hands its deep link
// to the running one through join_request, raises that one's window and
// ends with 0, logging nothing); then, in the primary instance, the start-up
// clean-ups, the banner "[start] TALVORIN сборка {} (pkg 0.1.0)", the main
// window "ЛАДАКС" (980 × 660, at least 720 × 480), the tray thread, the
// application object and the window loop until the window closes.

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_thread.h"

#include "clientlog/tags.h"

namespace platform {
class ScreenCapture;
}

namespace startup {

inline constexpr std::string_view kWindowTitle = "ЛАДАКС";
inline constexpr std::string_view kAppName = "TALVORIN";
inline constexpr int kWindowWidth = 980, kWindowHeight = 660;
inline constexpr int kWindowMinWidth = 720, kWindowMinHeight = 480;
inline constexpr std::string_view kStartLine = clientlog::tagged<clientlog::tags::kStart, "TALVORIN сборка {} (pkg 0.1.0)">();

// The one dispatch of the one-shot switches, in the order of precedence
// (each found wherever it stands, the program path included):
// "--gen-update-key", "--sign-update", "--verify-update" (sign/key_tools.h),
// then "--bench-screen", "--bench-h265". The exit code of the tool that
// ran, or nothing when none of them is present. `screen` is what
// "--bench-screen" measures (none: the display's X11 capture).
std::optional<int> run_tool_switch(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                                   std::shared_ptr<platform::ScreenCapture> screen = {});

struct InstanceSwitches {
  bool updated = false;         // "--updated": primary even when another copy runs
  bool multi = false;           // "--multi": the same
  bool after_gpu_loss = false;  // "--after-gpu-loss": wait 1.5 s before the test
};
InstanceSwitches instance_switches(std::span<const std::string> args);

// Looks for a top-level window titled "ЛАДАКС", else "TALVORIN", and
// restores and activates it; nothing when neither exists.
void bring_running_to_front();

// A second instance's whole work: the first deep link after the program
// path (if any) into join_request, then the raise.
void hand_over_to_running(std::span<const std::string> args);

// What main hands to the window creator.
struct StartShared {
  std::shared_ptr<std::atomic<bool>> quit_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> tray_ready = std::make_shared<std::atomic<bool>>(false);
  std::mutex tray_lock;
  std::unique_ptr<tray::TrayHandle> tray_slot;
};

// main().
int run(int argc, char** argv);

}  // namespace startup
