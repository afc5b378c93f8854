/*
 * Talks to the X11 window manager about an existing window: one function sets its state and
 * decoration hints, the other hands a drag of the window to the manager. Both return early on a
 * null display or zero window, and both end with a flush, as their last requests wait for no reply
 * and could otherwise sit in Xlib's buffer.
 */
#include "uiwin/x11_props.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace uiwin {

namespace {
// The Motif hints layout that window managers read for decorations.
struct MotifHints {
  // Tells the manager which of the other fields to read.
  unsigned long flags;
  unsigned long functions;
  unsigned long decorations;
  long input_mode;
  unsigned long status;
};
constexpr unsigned long kMwmHintsDecorations = 1ul << 1;

// The zeroed event leaves l[2] at 0, meaning no second state to change. It goes to the root window
// with the substructure masks because that is where a window manager listens.
void request_state(Display* d, Window w, Atom state, Atom value) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = state;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  e.xclient.data.l[1] = static_cast<long>(value);
  e.xclient.data.l[3] = 1;  // source: an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}
}  // namespace

void apply_x11_props(void* display, unsigned long window, const X11WindowProps& props) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return;
  const Window w = window;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  std::vector<Atom> states;
  if (props.always_on_top) states.push_back(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  if (props.skip_taskbar) {
    states.push_back(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    states.push_back(XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False));
  }
  // The property serves a window not yet mapped, as managers read it on mapping; the messages
  // serve one already mapped. Replacing drops states set earlier, and an empty list leaves them
  // alone.
  if (!states.empty()) {
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
    for (Atom a : states) request_state(d, w, state, a);
  }
  if (props.undecorated) {
    const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    // Only decorations is flagged as valid, and its 0 asks for none. Format 32 data is passed to
    // Xlib as longs, hence five elements even where a long has 64 bits.
    MotifHints h{kMwmHintsDecorations, 0, 0, 0, 0};
    XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&h), 5);
  }
  XFlush(d);
}

void start_os_move(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (!d || !window) return;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // Fails when the pointer is on another screen, leaving no start point for the drag.
  if (!XQueryPointer(d, static_cast<Window>(window), &root, &child, &rx, &ry, &wx, &wy, &mask)) return;
  // A held button keeps the pointer grabbed by this client; the manager needs it released to take
  // its own grab.
  XUngrabPointer(d, CurrentTime);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = rx;
  e.xclient.data.l[1] = ry;
  e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  e.xclient.data.l[3] = 1;  // button 1
  e.xclient.data.l[4] = 1;  // source: an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // The manager swallows the button's release: the window is told of one
  // now, so the toolkit's button state (which it also polls) is up again.
  XEvent up{};
  up.xbutton.type = ButtonRelease;
  up.xbutton.display = d;
  up.xbutton.window = static_cast<Window>(window);
  up.xbutton.root = root;
  up.xbutton.time = CurrentTime;
  up.xbutton.x = wx;
  up.xbutton.y = wy;
  up.xbutton.x_root = rx;
  up.xbutton.y_root = ry;
  // X reports the state just before the event, so button 1 still counts as down.
  up.xbutton.state = Button1Mask;
  up.xbutton.button = Button1;
  up.xbutton.same_screen = True;
  XSendEvent(d, static_cast<Window>(window), False, ButtonReleaseMask, &up);
  XFlush(d);
}

}  // namespace uiwin
