/*
 * Finds a top-level X11 window by its exact title and brings a window, given by id, to the front.
 * The two public functions share no state: each opens its own display connection, silences X
 * errors for the length of the call, and ends its normal path with XSync so that late errors still
 * meet the quiet handler. An id from the search can go stale before it is used, so raising checks
 * the window again first.
 */
#include "window_raise.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Errors about windows that vanished between listing and reading are
// expected here; the default handler would end the process.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Declared after the DisplayPtr in each function, so the old handler is back before the connection
// closes. The handler belongs to the whole process: while a scope lives, errors on other
// connections are swallowed too.
struct ErrorScope {
  explicit ErrorScope() : old(XSetErrorHandler(ignore_errors)) {}
  ~ErrorScope() { XSetErrorHandler(old); }
  int (*old)(Display*, XErrorEvent*);
};

// Gives nullopt when the property is missing or has another type or format, but an empty string
// when it exists with no bytes. The length 4096 counts 32-bit units, so text beyond 16384 bytes is
// cut.
std::optional<std::string> property_text(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) != Success) return std::nullopt;
  std::optional<std::string> out;
  if (data && actual == type && format == 8) out = std::string(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

std::vector<Window> client_list(Display* d, Window root) {
  std::vector<Window> out;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(d, root, list, 0, 65536, False, XA_WINDOW, &actual, &format, &n, &after, &data) == Success && data &&
      actual == XA_WINDOW && format == 32) {
    // Xlib hands format 32 items over as longs, 8 bytes each on 64-bit Linux, so they can't be
    // read as 32-bit integers.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out.assign(ids, ids + n);
  }
  if (data) XFree(data);
  if (!out.empty()) return out;
  // No window manager: the top-level windows are the root's children.
  Window r = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &r, &parent, &kids, &count) && kids) {
    out.assign(kids, kids + count);
    XFree(kids);
  }
  return out;
}

// WM_NAME is consulted only when the UTF-8 name can't be read; a UTF-8 name that differs settles
// the answer as false.
bool titled(Display* d, Window w, std::string_view title, Atom net_name, Atom utf8) {
  if (auto t = property_text(d, w, net_name, utf8)) return *t == title;
  if (auto t = property_text(d, w, XA_WM_NAME, XA_STRING)) return *t == title;
  return false;
}

}  // namespace

std::optional<std::uint64_t> find_window_by_title(std::string_view title) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  ErrorScope errors;
  const Atom net_name = XInternAtom(d.get(), "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
  std::optional<std::uint64_t> found;
  for (Window w : client_list(d.get(), DefaultRootWindow(d.get())))
    if (titled(d.get(), w, title, net_name, utf8)) {
      found = static_cast<std::uint64_t>(w);
      break;
    }
  XSync(d.get(), False);
  return found;
}

bool raise_window(std::uint64_t id) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  ErrorScope errors;
  const Window w = static_cast<Window>(id);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d.get(), w, &attrs)) return false;
  const Window root = DefaultRootWindow(d.get());
  // Restore: an iconified (or hidden-to-tray) window is mapped again.
  if (attrs.map_state != IsViewable) XMapRaised(d.get(), w);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;            // source indication: pager / task bar
  ev.xclient.data.l[1] = CurrentTime;  // no user time of our own
  ev.xclient.data.l[2] = 0;
  // Sent to the root with the substructure masks, because that is where a window manager listens
  // for such requests.
  XSendEvent(d.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XRaiseWindow(d.get(), w);
  XSync(d.get(), False);
  // True means the requests were sent, not that the window manager granted them.
  return true;
}

}  // namespace platform
