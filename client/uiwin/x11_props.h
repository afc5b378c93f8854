#pragma once
// Window-manager properties of a secondary window through its X11 handle:
// always on top, not in the taskbar or pager, no decorations. Written as
// properties before the window is mapped (a window manager reads them at
// map time) and, for an already mapped window, sent as _NET_WM_STATE
// requests to the root window.

namespace uiwin {

struct X11WindowProps {
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool undecorated = false;
};

// `display` is the Display*, `window` the X11 Window; no-op on null.
void apply_x11_props(void* display, unsigned long window, const X11WindowProps& props);
// Hands the window to the window manager's move with the pointer
// (_NET_WM_MOVERESIZE, button 1, from where the pointer is): the client's
// pointer grab goes first, or the manager cannot take the pointer. The
// window is then sent the release of button 1 that the manager keeps.
void start_os_move(void* display, unsigned long window);

}  // namespace uiwin
