#pragma once
// Where another program's window is on screen, for a screen broadcast of
// one window: in place of IsWindowVisible + IsIconic + DwmGetWindowAttribute
// (DWMWA_EXTENDED_FRAME_BOUNDS). On X11: the window's rectangle in root
// coordinates widened by the window manager's _NET_FRAME_EXTENTS; nothing
// for a window that is unmapped, iconic, unreadable, or without a display.
// An X11WindowLookup opens one display connection on first use and keeps
// it for its life (a window broadcast asks many times a second); its calls
// are serialised, so any thread may use it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace platform {

struct WindowBounds {
  int left = 0, top = 0, right = 0, bottom = 0;  // root coordinates, right/bottom exclusive
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

struct ScreenRegion {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenRegion&, const ScreenRegion&) = default;
};

// A top-level window of another program, as the window picker offers it.
struct ListedWindow {
  std::uint64_t handle = 0;
  std::string title;  // UTF-8; empty when the window has none
  friend bool operator==(const ListedWindow&, const ListedWindow&) = default;
};

class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  virtual std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) = 0;
  // The windows a user would pick from, top of the stacking order first
  // (in place of EnumWindows): viewable, not minimised, on the current
  // desktop (or on all of them), not a tool window (utility, toolbar, menu,
  // dock, splash, tooltip, notification, desktop), with a title. This
  // program's own windows are listed like any other. Empty without a display.
  virtual std::vector<ListedWindow> list_windows() { return {}; }
  // The process that owns the window (_NET_WM_PID on X11); 0 when unknown.
  virtual std::uint32_t window_pid(std::uint64_t handle) {
    (void)handle;
    return 0;
  }
};

// The X11 lookup on $DISPLAY.
// The list follows _NET_CLIENT_LIST_STACKING (else the root's children)
// from the top; titles are _NET_WM_NAME (else WM_NAME), made valid UTF-8.
class X11WindowLookup final : public WindowLookup {
 public:
  // Opens the connection to $DISPLAY (a test counts the connections).
  using DisplayOpener = std::function<_XDisplay*()>;
  X11WindowLookup();
  explicit X11WindowLookup(DisplayOpener open);
  ~X11WindowLookup() override;
  X11WindowLookup(const X11WindowLookup&) = delete;
  X11WindowLookup& operator=(const X11WindowLookup&) = delete;

  std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) override;
  std::vector<ListedWindow> list_windows() override;
  std::uint32_t window_pid(std::uint64_t handle) override;

 private:
  // The kept connection, opened on first use; none without a display (asked
  // again on the next call). Called with mutex_ held.
  _XDisplay* display();
  DisplayOpener open_;
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
};
std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle);
std::uint32_t window_pid(std::uint64_t handle);

// `text` with every ill-formed UTF-8 sequence (stray or missing
// continuation bytes, overlong forms, surrogates, values past U+10FFFF)
// replaced by U+FFFD, one for each maximal ill-formed part.
std::string valid_utf8(std::string_view text);

// A table of windows for tests: a handle missing from it, or mapped to
// none, has no bounds.
class FakeWindowLookup final : public WindowLookup {
 public:
  std::map<std::uint64_t, std::optional<WindowBounds>> windows;
  std::vector<ListedWindow> listed;
  std::map<std::uint64_t, std::uint32_t> pids;  // missing: 0
  std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) override;
  std::vector<ListedWindow> list_windows() override { return listed; }
  std::uint32_t window_pid(std::uint64_t handle) override {
    const auto it = pids.find(handle);
    return it == pids.end() ? 0 : it->second;
  }
};

// What a picked window broadcasts: its frame bounds as a region, none when
// the handle is null, the bounds cannot be had, or they are under 16 px
// wide or high; the handle always goes along.
struct WindowPick {
  std::optional<ScreenRegion> region;
  std::uint64_t handle = 0;
};
inline constexpr int kMinBroadcastSide = 16;
WindowPick pick_window(WindowLookup& lookup, std::uint64_t handle);

}  // namespace platform
