#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "window_lookup.h"

namespace platform {

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Xlib's error handler is process-wide: a window that went away between the
// pick and the lookup must not end the program.
struct ErrorScope {
  ErrorScope() : old(XSetErrorHandler(ignore_errors)) {}
  ~ErrorScope() { XSetErrorHandler(old); }
  int (*old)(Display*, XErrorEvent*);
};

// The lookup's kept connection, read through the same get() the calls use.
struct KeptDisplay {
  explicit KeptDisplay(Display* d) : d_(d) {}
  Display* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  Display* d_;
};

// ICCCM WM_STATE: 3 is IconicState.
bool iconic(Display* d, Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", True);
  if (wm_state == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool out = false;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) == Success && data) {
    if (format == 32 && n >= 1) out = reinterpret_cast<long*>(data)[0] == 3;
    XFree(data);
  }
  return out;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom; zeros when absent.
void frame_extents(Display* d, Window w, long ext[4]) {
  ext[0] = ext[1] = ext[2] = ext[3] = 0;
  const Atom a = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
  if (a == None) return;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, a, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
    if (format == 32 && n == 4)
      for (int i = 0; i < 4; ++i) ext[i] = reinterpret_cast<long*>(data)[i];
    XFree(data);
  }
}

}  // namespace

X11WindowLookup::X11WindowLookup() : X11WindowLookup([] { return XOpenDisplay(nullptr); }) {}

X11WindowLookup::X11WindowLookup(DisplayOpener open) : open_(std::move(open)) {}

X11WindowLookup::~X11WindowLookup() {
  if (display_) XCloseDisplay(display_);
}

Display* X11WindowLookup::display() {
  if (!display_ && open_) display_ = open_();
  return display_;
}

std::optional<WindowBounds> X11WindowLookup::window_frame_bounds(std::uint64_t handle) {
  if (handle == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  KeptDisplay d(display());
  if (!d) return std::nullopt;
  ErrorScope errors;
  const Window w = static_cast<Window>(handle);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d.get(), w, &attrs)) return std::nullopt;
  if (attrs.map_state != IsViewable || iconic(d.get(), w)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d.get(), w, attrs.root, 0, 0, &x, &y, &child)) return std::nullopt;
  long ext[4];
  frame_extents(d.get(), w, ext);
  XSync(d.get(), False);
  return WindowBounds{x - static_cast<int>(ext[0]), y - static_cast<int>(ext[2]),
                      x + attrs.width + static_cast<int>(ext[1]), y + attrs.height + static_cast<int>(ext[3])};
}

std::optional<WindowBounds> window_frame_bounds(std::uint64_t handle) { return X11WindowLookup().window_frame_bounds(handle); }

namespace {

// A text property of the window: _NET_WM_NAME is UTF-8 already; WM_NAME
// is converted from its own encoding by Xutf8TextPropertyToTextList.
std::string window_title(Display* d, Window w) {
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    if (type == utf8 && format == 8) out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!out.empty()) return out;
  }
  XTextProperty prop{};
  if (XGetWMName(d, w, &prop) && prop.value) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list && count > 0) out = list[0];
    if (list) XFreeStringList(list);
    XFree(prop.value);
  }
  return out;
}

}  // namespace

namespace {

// A 32-bit property's items (Xlib hands them over as longs); empty when
// the property is missing or of another type.
std::vector<unsigned long> longs(Display* d, Window w, Atom property, Atom type, long max_items = 1024) {
  std::vector<unsigned long> out;
  if (property == None) return out;
  Atom got = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, max_items, False, type, &got, &format, &n, &after, &data) == Success && data) {
    if (format == 32 && got == type) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    XFree(data);
  }
  return out;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Top of the stacking order first: the window manager's stacking list
// (bottom to top), else the root's children (also bottom to top).
std::vector<Window> top_first(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> out;
  for (auto w : longs(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 65536)) out.push_back(static_cast<Window>(w));
  if (out.empty()) {
    Window root_back = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &n) && children) {
      out.assign(children, children + n);
      XFree(children);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool minimised(Display* d, Window w) {
  if (iconic(d, w)) return true;
  const Atom hidden = atom(d, "_NET_WM_STATE_HIDDEN");
  for (auto a : longs(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM))
    if (a == hidden) return true;
  return false;
}

// On another desktop than the current one; 0xFFFFFFFF is on all of them,
// and a window or a window manager without desktops is on the current one.
bool on_other_desktop(Display* d, Window w, const std::vector<unsigned long>& current) {
  if (current.empty()) return false;
  const auto desktop = longs(d, w, atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL);
  if (desktop.empty() || (desktop[0] & 0xFFFFFFFFul) == 0xFFFFFFFFul) return false;
  return desktop[0] != current[0];
}

// The window's type is the first one in its list that is known; those
// that are not application windows are left out of the picker.
bool tool_window(Display* d, Window w) {
  static constexpr const char* kTypes[] = {"_NET_WM_WINDOW_TYPE_NORMAL",  "_NET_WM_WINDOW_TYPE_DIALOG",
                                           "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                           "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DOCK",
                                           "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                           "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                           "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                           "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DND"};
  constexpr std::size_t kFirstTool = 2, kFirstIgnored = 10;  // utility … desktop are tool windows
  const auto types = longs(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
  if (types.empty()) return false;
  Atom known[std::size(kTypes)];
  for (std::size_t i = 0; i < std::size(kTypes); ++i) known[i] = atom(d, kTypes[i]);
  for (auto t : types)
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
      if (known[i] == t) return i >= kFirstTool && i < kFirstIgnored;
  return false;
}

}  // namespace

std::vector<ListedWindow> X11WindowLookup::list_windows() {
  std::vector<ListedWindow> out;
  std::lock_guard lock(mutex_);
  KeptDisplay d(display());
  if (!d) return out;
  ErrorScope errors;
  const auto current = longs(d.get(), DefaultRootWindow(d.get()), atom(d.get(), "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  for (const Window w : top_first(d.get())) {
    XWindowAttributes attrs{};
    // A window that went away meanwhile fails here and is skipped.
    if (!XGetWindowAttributes(d.get(), w, &attrs) || attrs.map_state != IsViewable) continue;
    if (minimised(d.get(), w) || on_other_desktop(d.get(), w, current) || tool_window(d.get(), w)) continue;
    std::string title = valid_utf8(window_title(d.get(), w));
    if (title.empty()) continue;
    out.push_back(ListedWindow{static_cast<std::uint64_t>(w), std::move(title)});
  }
  XSync(d.get(), False);
  return out;
}

std::uint32_t X11WindowLookup::window_pid(std::uint64_t handle) {
  if (handle == 0) return 0;
  std::lock_guard lock(mutex_);
  KeptDisplay d(display());
  if (!d) return 0;
  ErrorScope errors;
  const auto pid = longs(d.get(), static_cast<Window>(handle), atom(d.get(), "_NET_WM_PID"), XA_CARDINAL);
  XSync(d.get(), False);
  return pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
}

std::uint32_t window_pid(std::uint64_t handle) { return X11WindowLookup().window_pid(handle); }

}  // namespace platform
