// Screen pictures on X11. The fast path keeps a MIT-SHM segment the size of
// the root window across grabs (XShmGetImage copies the wanted rectangle
// into it without going through the socket) and asks XDamage whether
// anything was drawn since the last picture; the plain path is one
// XGetImage per call. Monitors are RandR 1.5 monitors (XRRGetMonitors), or
// the root alone where RandR has none.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "screen_capture.h"
#include "screen_pixels.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Xlib's error handler is process-wide and its default ends the program.
// While a trap is alive on a thread, errors on the trap's connection are
// recorded in it; errors of other connections (other threads, other code)
// go to the handler that was there before.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* d) : display_(d), outer_(current_) {
    {
      std::lock_guard lock(install_mutex_);
      if (installed_++ == 0) {
        const XErrorHandler old = XSetErrorHandler(&XErrorTrap::handle);
        if (old != &XErrorTrap::handle) previous_ = old;
      }
    }
    current_ = this;
  }
  ~XErrorTrap() {
    current_ = outer_;
    std::lock_guard lock(install_mutex_);
    if (--installed_ == 0) {
      // Handed back only while ours is still the one installed: code that
      // set its own handler meanwhile keeps it.
      const XErrorHandler now = XSetErrorHandler(previous_.load());
      if (now != &XErrorTrap::handle) XSetErrorHandler(now);
    }
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // The first error since the trap was set, after the server has answered
  // every request sent so far.
  bool failed_after_sync() {
    XSync(display_, False);
    return failed_;
  }
  bool failed() const { return failed_; }
  CaptureError error(std::string_view what) const {
    char text[256] = {};
    XGetErrorText(display_, code_, text, sizeof text);
    return CaptureError{code_, fmt::format("{}: {}", what, text)};
  }

 private:
  static int handle(Display* d, XErrorEvent* e) {
    for (XErrorTrap* t = current_; t; t = t->outer_)
      if (t->display_ == d) {
        if (!t->failed_) {
          t->failed_ = true;
          t->code_ = e->error_code;
        }
        return 0;
      }
    const XErrorHandler previous = previous_.load();
    return previous ? previous(d, e) : 0;
  }

  Display* display_;
  XErrorTrap* outer_;
  bool failed_ = false;
  std::uint32_t code_ = 0;

  static thread_local XErrorTrap* current_;
  static std::mutex install_mutex_;
  static int installed_;
  static std::atomic<XErrorHandler> previous_;
};
thread_local XErrorTrap* XErrorTrap::current_ = nullptr;
std::mutex XErrorTrap::install_mutex_;
int XErrorTrap::installed_ = 0;
std::atomic<XErrorHandler> XErrorTrap::previous_{nullptr};

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

ScreenRegion root_rect(Display* d) {
  Window root_back = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, DefaultRootWindow(d), &root_back, &x, &y, &w, &h, &border, &depth)) return {};
  return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

ScreenRegion intersect(const ScreenRegion& a, const ScreenRegion& b) {
  const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const int r = std::min(a.x + a.width, b.x + b.width), bt = std::min(a.y + a.height, b.y + b.height);
  if (r <= l || bt <= t) return {l, t, 0, 0};
  return {l, t, r - l, bt - t};
}

struct Monitors {
  std::vector<ScreenRegion> list;  // never empty while a display is open
  std::optional<std::size_t> primary;
};

// RandR 1.5's active monitors, each cut to the root; the root alone when
// RandR is missing, older or reports none.
Monitors read_monitors(Display* d) {
  Monitors m;
  const ScreenRegion root = root_rect(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n)) {
      for (int i = 0; i < n; ++i) {
        const ScreenRegion r = intersect({info[i].x, info[i].y, info[i].width, info[i].height}, root);
        if (r.width <= 0 || r.height <= 0) continue;
        if (info[i].primary && !m.primary) m.primary = m.list.size();
        m.list.push_back(r);
      }
      XRRFreeMonitors(info);
    }
  }
  if (m.list.empty()) m.list.push_back(root);
  return m;
}

// Both paths read 32-bit pixels with red, green and blue in the low three
// bytes (little-endian B, G, R, X); anything else is described.
std::optional<std::string> unsupported_visual(Display* d) {
  const int screen = DefaultScreen(d);
  const Visual* v = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  if (v->c_class == TrueColor && (depth == 24 || depth == 32) && v->red_mask == 0xff0000 && v->green_mask == 0x00ff00 &&
      v->blue_mask == 0x0000ff && ImageByteOrder(d) == LSBFirst)
    return std::nullopt;
  return fmt::format("формат экрана не поддерживается: класс {}, глубина {}, маски {:06x}/{:06x}/{:06x}, порядок байт {}",
                     v->c_class, depth, v->red_mask, v->green_mask, v->blue_mask,
                     ImageByteOrder(d) == LSBFirst ? "LSB" : "MSB");
}

bool image_is_bgrx(const XImage* img) { return img->bits_per_pixel == 32 && img->byte_order == LSBFirst; }

ScreenLogSink or_default(ScreenLogSink log) {
  if (log) return log;
  return [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
}

bool contains(const ScreenRegion& r, ScreenPoint p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

class XShmDuplication final : public ScreenDuplication {
 public:
  static tl::expected<std::unique_ptr<ScreenDuplication>, CaptureError> open(std::optional<ScreenPoint> start,
                                                                              ScreenLogSink log) {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
      const char* name = std::getenv("DISPLAY");
      return tl::unexpected(CaptureError{0, fmt::format("нет дисплея X11 (DISPLAY={})", name ? name : "")});
    }
    if (!XShmQueryExtension(d.get())) return tl::unexpected(CaptureError{0, "у X-сервера нет расширения MIT-SHM"});
    if (auto why = unsupported_visual(d.get())) return tl::unexpected(CaptureError{0, *why});
    std::unique_ptr<XShmDuplication> dup(new XShmDuplication(std::move(d), std::move(log)));
    if (auto e = dup->make_segment(); !e) return tl::unexpected(e.error());
    const Monitors m = read_monitors(dup->d_.get());
    std::size_t index = 0;
    if (start)
      if (auto at = monitor_at(m.list, *start)) index = *at;
    dup->output_ = m.list[index];
    dup->watch_damage();
    XSelectInput(dup->d_.get(), dup->root_, StructureNotifyMask);
    XSync(dup->d_.get(), False);
    return std::unique_ptr<ScreenDuplication>(std::move(dup));
  }

  ~XShmDuplication() override {
    if (damage_) XDamageDestroy(d_.get(), damage_);
    drop_segment();
  }

  ViewResult grab_view(const CaptureArea& area, std::uint32_t max_side) override {
    ViewResult r;
    if (area && !follow(*area)) {
      r.lost = true;
      return r;
    }
    // Damage says what was drawn, not where a window went: a new area (a
    // window that moved, once its move was drawn) is a new picture too.
    if (area != last_area_) first_ = true;
    if (!wait_for_change()) return r;
    last_area_ = area;
    if (root_size_.width <= 0) {
      r.lost = true;  // the segment could not be remade for a new root size
      return r;
    }
    const SourceRect s = crop_to_output(output_, area);
    if (s.w <= 0 || s.h <= 0) return r;
    XErrorTrap trap(d_.get());
    XImage* view = XShmCreateImage(d_.get(), visual_, depth_, ZPixmap, shm_.shmaddr, &shm_, static_cast<unsigned>(s.w),
                                   static_cast<unsigned>(s.h));
    if (!view) {
      r.lost = true;
      return r;
    }
    const Bool ok = XShmGetImage(d_.get(), root_, view, output_.x + s.x0, output_.y + s.y0, AllPlanes);
    if (!ok || trap.failed() || !image_is_bgrx(view)) {
      const CaptureError e = trap.error("XShmGetImage");
      log_(fmt::format("[xshm] захват потерян: {} (0x{:08X})", e.text, e.code));
      view->data = nullptr;
      XDestroyImage(view);
      r.lost = true;
      return r;
    }
    // The picture stays in the segment: the caller converts it from there
    // before the next grab reuses it.
    const auto [w, h] = capture_size(static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), max_side);
    r.view = ScreenView{reinterpret_cast<const std::uint8_t*>(view->data), static_cast<std::size_t>(view->bytes_per_line),
                        static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), w, h};
    view->data = nullptr;  // the segment's memory, not the image's
    XDestroyImage(view);
    return r;
  }

  ScreenRegion output_rect() const override { return output_; }

 private:
  XShmDuplication(DisplayPtr d, ScreenLogSink log)
      : d_(std::move(d)),
        log_(std::move(log)),
        root_(DefaultRootWindow(d_.get())),
        visual_(DefaultVisual(d_.get(), DefaultScreen(d_.get()))),
        depth_(DefaultDepth(d_.get(), DefaultScreen(d_.get()))),
        last_check_(Clock::now() - std::chrono::seconds(10)) {}

  // One segment the size of the root, attached on the server's side too.
  tl::expected<void, CaptureError> make_segment() {
    root_size_ = root_rect(d_.get());
    if (root_size_.width <= 0 || root_size_.height <= 0) return tl::unexpected(CaptureError{0, "корневое окно без размера"});
    XImage* img = XShmCreateImage(d_.get(), visual_, depth_, ZPixmap, nullptr, &shm_, static_cast<unsigned>(root_size_.width),
                                  static_cast<unsigned>(root_size_.height));
    if (!img) return tl::unexpected(CaptureError{0, "XShmCreateImage не удался"});
    const std::size_t bytes = std::size_t(img->bytes_per_line) * static_cast<std::size_t>(img->height);
    img->data = nullptr;
    XDestroyImage(img);
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return tl::unexpected(CaptureError{0, fmt::format("shmget: {}", std::strerror(errno))});
    void* addr = shmat(shm_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      const int err = errno;
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return tl::unexpected(CaptureError{0, fmt::format("shmat: {}", std::strerror(err))});
    }
    shm_.shmaddr = static_cast<char*>(addr);
    shm_.readOnly = False;
    XErrorTrap trap(d_.get());
    const Bool attached = XShmAttach(d_.get(), &shm_);
    const bool failed = trap.failed_after_sync() || !attached;
    // Marked for removal at once: the segment goes when both sides detach,
    // also when this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (failed) {
      const CaptureError e = trap.error("XShmAttach");
      shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      return tl::unexpected(e);
    }
    attached_ = true;
    return {};
  }

  void drop_segment() {
    if (!shm_.shmaddr) return;
    if (attached_) {
      XErrorTrap trap(d_.get());
      XShmDetach(d_.get(), &shm_);
      XSync(d_.get(), False);
    }
    shmdt(shm_.shmaddr);
    shm_.shmaddr = nullptr;
    attached_ = false;
  }

  void watch_damage() {
    int error_base = 0;
    if (!XDamageQueryExtension(d_.get(), &damage_event_, &error_base)) return;
    int major = 0, minor = 0;
    XDamageQueryVersion(d_.get(), &major, &minor);
    XErrorTrap trap(d_.get());
    damage_ = XDamageCreate(d_.get(), root_, XDamageReportNonEmpty);
    if (trap.failed_after_sync()) damage_ = 0;
  }

  // A rectangle whose corner has gone onto another monitor takes the grab
  // there; false when that monitor cannot be read.
  bool follow(const ScreenRegion& area) {
    const ScreenPoint corner{area.x, area.y};
    if (contains(output_, corner)) return true;
    const auto now = Clock::now();
    if (now - last_check_ < std::chrono::seconds(1)) return true;
    last_check_ = now;
    const Monitors m = read_monitors(d_.get());
    const auto at = monitor_at(m.list, corner);
    if (!at) return true;  // on no monitor: stays here, clamped
    const ScreenRegion target = intersect(m.list[*at], root_size_);
    if (target.width <= 0 || target.height <= 0) {
      log_(fmt::format("[xshm] монитор окна не дублируется: {} (0x{:08X}) — откат на XGetImage",
                       "монитор вне корневого окна", 0));
      return false;
    }
    output_ = target;
    log_(fmt::format("[xshm] окно на другом мониторе — дублирую выход ({}, {})", output_.x, output_.y));
    return true;
  }

  void handle(const XEvent& ev) {
    if (damage_ && ev.type == damage_event_ + XDamageNotify) {
      damaged_ = true;
    } else if (ev.type == ConfigureNotify && ev.xconfigure.window == root_) {
      if (ev.xconfigure.width != root_size_.width || ev.xconfigure.height != root_size_.height) resized_ = true;
    }
  }

  // True when something was drawn since the last picture (always for the
  // first one, and for every grab without XDamage); waits up to 15 ms.
  bool wait_for_change() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(15);
    for (;;) {
      while (XPending(d_.get())) {
        XEvent ev;
        XNextEvent(d_.get(), &ev);
        handle(ev);
      }
      if (resized_) {
        resized_ = false;
        remake_for_new_root();
        first_ = true;
      }
      if (first_ || !damage_ || damaged_) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(d_.get()), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    first_ = false;
    damaged_ = false;
    // Emptied before the copy: whatever is drawn from now on reports anew.
    if (damage_) XDamageSubtract(d_.get(), damage_, 0, 0);
    return true;
  }

  void remake_for_new_root() {
    drop_segment();
    if (!make_segment()) {
      root_size_ = {};
      return;
    }
    output_ = intersect(output_, root_size_);
    if (output_.width <= 0 || output_.height <= 0) output_ = read_monitors(d_.get()).list.front();
  }

  DisplayPtr d_;
  ScreenLogSink log_;
  Window root_;
  Visual* visual_;
  int depth_;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  ScreenRegion root_size_;
  ScreenRegion output_;
  Damage damage_ = 0;
  int damage_event_ = 0;
  bool damaged_ = false, resized_ = false, first_ = true;
  CaptureArea last_area_;  // of the last picture
  Clock::time_point last_check_;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  explicit X11ScreenCapture(ScreenLogSink log) : log_(or_default(std::move(log))) {}

  tl::expected<std::unique_ptr<ScreenDuplication>, CaptureError> create_device(std::optional<ScreenPoint> start) override {
    return XShmDuplication::open(start, log_);
  }

  std::optional<RgbImage> capture_plain(const CaptureArea& area, std::uint32_t max_side) override {
    auto p = capture_plain_view(area, max_side);
    if (!p) return std::nullopt;
    return view_to_rgb(p->view);
  }

  // XGetImage's own image, kept alive by the picture.
  std::optional<ScreenPicture> capture_plain_view(const CaptureArea& area, std::uint32_t max_side) override {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return std::nullopt;
    const ScreenRegion want = area ? *area : primary(d);
    if (want.width <= 0 || want.height <= 0) return std::nullopt;
    if (auto why = unsupported_visual(d)) {
      log_once("[screen] " + *why);
      return std::nullopt;
    }
    // Parts off the root cannot be read; the picture is the part on it.
    const ScreenRegion src = intersect(want, root_rect(d));
    if (src.width <= 0 || src.height <= 0) return std::nullopt;
    XErrorTrap trap(d);
    XImage* img = XGetImage(d, DefaultRootWindow(d), src.x, src.y, static_cast<unsigned>(src.width),
                            static_cast<unsigned>(src.height), AllPlanes, ZPixmap);
    if (!img || trap.failed()) {
      if (img) XDestroyImage(img);
      return std::nullopt;
    }
    if (!image_is_bgrx(img)) {
      log_once(fmt::format("[screen] формат снимка не поддерживается: {} бит на точку", img->bits_per_pixel));
      XDestroyImage(img);
      return std::nullopt;
    }
    const auto [w, h] = capture_size(static_cast<std::uint32_t>(src.width), static_cast<std::uint32_t>(src.height), max_side);
    ScreenPicture out;
    out.view = ScreenView{reinterpret_cast<const std::uint8_t*>(img->data), static_cast<std::size_t>(img->bytes_per_line),
                          static_cast<std::uint32_t>(src.width), static_cast<std::uint32_t>(src.height), w, h};
    out.owner = std::shared_ptr<const void>(img, [](const void* i) { XDestroyImage(static_cast<XImage*>(const_cast<void*>(i))); });
    return out;
  }

  std::optional<ScreenRegion> primary_screen() override {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return std::nullopt;
    return primary(d);
  }

  std::vector<ScreenRegion> monitors() override {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return {};
    return read_monitors(d).list;
  }

 private:
  // Opened on first use and kept; a missing display is asked again next time.
  Display* display() {
    if (!plain_) plain_.reset(XOpenDisplay(nullptr));
    return plain_.get();
  }
  static ScreenRegion primary(Display* d) {
    const Monitors m = read_monitors(d);
    return m.primary ? m.list[*m.primary] : root_rect(d);
  }
  void log_once(const std::string& line) {
    if (logged_visual_) return;
    logged_visual_ = true;
    log_(line);
  }

  ScreenLogSink log_;
  std::mutex mutex_;
  DisplayPtr plain_;
  bool logged_visual_ = false;
};

}  // namespace

std::shared_ptr<ScreenCapture> x11_screen_capture(ScreenLogSink log) { return std::make_shared<X11ScreenCapture>(std::move(log)); }

}  // namespace platform
