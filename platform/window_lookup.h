#pragma once
// Where another program's window is on screen, for a screen broadcast of
// one window: in place of IsWindowVisible + IsIconic + DwmGetWindowAttribute
// (DWMWA_EXTENDED_FRAME_BOUNDS). On X11: the window's rectangle in root
// coordinates widened by the window manager's _NET_FRAME_EXTENTS; nothing
// for a window that is unmapped, iconic, unreadable, or without a display.
// Any thread; each call opens its own display connection.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  // The windows the window manager manages, in its order (in place of
  // EnumWindows); empty without one.
  virtual std::vector<ListedWindow> list_windows() { return {}; }
  // The process that owns the window (its _NET_WM_PID), whose sound a
  // window broadcast carries; 0 when it is not known.
  virtual std::uint32_t window_pid(std::uint64_t /*handle*/) { return 0; }
};

// The X11 lookup on $DISPLAY.
// The list is _NET_CLIENT_LIST with each window's _NET_WM_NAME (else WM_NAME).
class X11WindowLookup final : public WindowLookup {
 public:
  std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) override;
  std::vector<ListedWindow> list_windows() override;
};
std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle);

// A table of windows for tests: a handle missing from it, or mapped to
// none, has no bounds.
class FakeWindowLookup final : public WindowLookup {
 public:
  std::map<std::uint64_t, std::optional<WindowBounds>> windows;
  std::vector<ListedWindow> listed;
  std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) override;
  std::vector<ListedWindow> list_windows() override { return listed; }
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
