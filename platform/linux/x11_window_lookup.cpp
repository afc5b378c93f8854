#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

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

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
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

std::optional<WindowBounds> X11WindowLookup::window_frame_bounds(std::uint64_t handle) {
  if (handle == 0) return std::nullopt;
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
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

std::vector<ListedWindow> X11WindowLookup::list_windows() {
  std::vector<ListedWindow> out;
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  if (!d) return out;
  ErrorScope errors;
  const Atom client_list = XInternAtom(d.get(), "_NET_CLIENT_LIST", True);
  if (client_list == None) return out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), client_list, 0, 4096, False, XA_WINDOW, &type, &format, &n,
                         &after, &data) != Success || !data)
    return out;
  if (format == 32)
    for (unsigned long i = 0; i < n; ++i) {
      const Window w = reinterpret_cast<Window*>(data)[i];
      out.push_back(ListedWindow{static_cast<std::uint64_t>(w), window_title(d.get(), w)});
    }
  XFree(data);
  XSync(d.get(), False);
  return out;
}

}  // namespace platform
