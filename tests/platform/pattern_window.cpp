// A small X client for the screen capture and window list tests: maps one
// top-level window of four solid colour patches (2 × 2, the server paints
// them from the window's background pixmap, so no redraw is needed), prints
// "window <id>" once the map request has reached the server, and then
// waits until it is stopped.
//
//   pattern_window [--title TEXT] [--untitled] [--utility] [--iconic]
//                  [--geometry WxH+X+Y] [--solid RRGGBB]
//
// --title sets _NET_WM_NAME to the bytes given (not checked as UTF-8) and
// WM_NAME to the same bytes; --untitled sets neither; --utility marks it a
// _NET_WM_WINDOW_TYPE_UTILITY window; --iconic asks to start minimised;
// --solid paints the whole window in that one colour instead.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Top-left, top-right, bottom-left, bottom-right; no two with the same
// value in any channel, so a swapped channel shows.
constexpr unsigned long kPatches[4] = {0xC8280A, 0x14B43C, 0x1E3CDC, 0xF0DC1E};

}  // namespace

int main(int argc, char** argv) {
  std::string title = "pattern";
  bool untitled = false, utility = false, iconic = false, has_solid = false;
  unsigned long solid = 0;
  int x = 100, y = 100;
  unsigned w = 400, h = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (a == "--untitled") {
      untitled = true;
    } else if (a == "--utility") {
      utility = true;
    } else if (a == "--iconic") {
      iconic = true;
    } else if (a == "--solid" && i + 1 < argc) {
      solid = std::strtoul(argv[++i], nullptr, 16);
      has_solid = true;
    } else if (a == "--geometry" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u+%d+%d", &w, &h, &x, &y) != 4) return 2;
    } else {
      std::fprintf(stderr, "pattern_window: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Window win = XCreateSimpleWindow(d, root, x, y, w, h, 0, 0, 0);

  const Pixmap pattern = XCreatePixmap(d, win, w, h, static_cast<unsigned>(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, pattern, 0, nullptr);
  const unsigned hw = w / 2, hh = h / 2;
  const int px[4] = {0, static_cast<int>(hw), 0, static_cast<int>(hw)};
  const int py[4] = {0, 0, static_cast<int>(hh), static_cast<int>(hh)};
  const unsigned pw[4] = {hw, w - hw, hw, w - hw}, ph[4] = {hh, hh, h - hh, h - hh};
  for (int i = 0; i < 4; ++i) {
    XSetForeground(d, gc, has_solid ? solid : kPatches[i]);
    XFillRectangle(d, pattern, gc, px[i], py[i], pw[i], ph[i]);
  }
  XSetWindowBackgroundPixmap(d, win, pattern);

  if (!untitled) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XChangeProperty(d, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  if (utility) {
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  // The window manager keeps the asked position (as for -geometry).
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = x;
  size->y = y;
  size->width = static_cast<int>(w);
  size->height = static_cast<int>(h);
  XSetWMNormalHints(d, win, size);
  XFree(size);
  XWMHints* hints = XAllocWMHints();
  hints->flags = StateHint;
  hints->initial_state = iconic ? IconicState : NormalState;
  XSetWMHints(d, win, hints);
  XFree(hints);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);

  XSelectInput(d, win, StructureNotifyMask);
  XMapWindow(d, win);
  XSync(d, False);
  std::printf("window %lu\n", static_cast<unsigned long>(win));
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}
