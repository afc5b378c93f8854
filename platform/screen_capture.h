#pragma once
// Pictures of the screen for screen, region and window broadcasts and for
// the region picker's screenshot. Two paths: a fast one that keeps a
// shared-memory image of the root across grabs and waits for damage (one
// `ScreenDuplication` per capture thread), and a plain one that copies the
// screen on each call (`capture_plain`), used where the fast one cannot be
// had or was lost. No X11 type shows here; the backend is
// platform/linux/x11_screen_capture.cpp, a scripted fake is in
// platform/fake/.
//
// Coordinates are root (virtual screen) pixels. A picture is either the
// screen's own 32-bit B, G, R, X pixels where the grab left them (a
// ScreenView: what a broadcast converts, with no copy before that) or
// packed R, G, B bytes (the region picker, tests); either way its width and
// height are multiples of 16 and at least 16, so the NV12 conversion and
// the encoder need no crop.
//
// Thread contract: a ScreenCapture may be shared; each ScreenDuplication
// belongs to the thread that created it. Log lines go to the sink given
// at construction (the capture thread's, else standard error).
// The X-free rules (crop, monitor lookup, the pixel pass) are in
// screen_pixels.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "window_lookup.h"

namespace platform {

struct RgbImage {
  std::vector<std::uint8_t> rgb;  // width × height × 3
  std::uint32_t width = 0, height = 0;
};

struct ScreenPoint {
  int x = 0, y = 0;
};

// A failure of the display: the X error code (or 0 when there is none, e.g.
// no display) and its text.
struct CaptureError {
  std::uint32_t code = 0;
  std::string text;
};

// What a grab covers: none = the whole current output (monitor), else a
// rectangle in root coordinates (a region, or a window's frame bounds).
using CaptureArea = std::optional<ScreenRegion>;

// A grabbed rectangle as the screen holds it: B, G, R, X bytes a pixel,
// rows `pitch` bytes apart, `bgrx` at its column 0, row 0; src_width ×
// src_height pixels read, to be taken at width × height (capture_size of
// them) by nearest neighbour: row i from row i · src_height / height,
// column j from column j · src_width / width.
struct ScreenView {
  const std::uint8_t* bgrx = nullptr;
  std::size_t pitch = 0;
  std::uint32_t src_width = 0, src_height = 0;
  std::uint32_t width = 0, height = 0;
};

// A view with whatever keeps its pixels (none: the fast path's segment,
// valid until the next grab on that duplication or its end).
struct ScreenPicture {
  ScreenView view;
  std::shared_ptr<const void> owner;
};

struct GrabResult {
  std::optional<RgbImage> picture;  // none: no new image, or the grab failed
  bool lost = false;                // the fast path is gone: drop the duplication and use the plain path
};

struct ViewResult {
  std::optional<ScreenView> view;  // none: no new image, or the grab failed
  bool lost = false;               // as GrabResult's
};

// The view's pixels at its width × height, packed R, G, B.
RgbImage view_to_rgb(const ScreenView& view);

// The fast path on one monitor (output). Follows a rectangle whose corner
// moves onto another monitor (checked at most once a second) and clamps
// the rectangle to the current monitor.
class ScreenDuplication {
 public:
  virtual ~ScreenDuplication() = default;
  // Waits up to 15 ms for a new image; `max_side` 0 = no limit. The view
  // points into the duplication's own memory: it holds until the next
  // grab on this duplication or the duplication's end.
  virtual ViewResult grab_view(const CaptureArea& area, std::uint32_t max_side) = 0;
  // The same, copied out as packed R, G, B.
  GrabResult grab_frame(const CaptureArea& area, std::uint32_t max_side);
  // The current output's rectangle (left, top, width, height).
  virtual ScreenRegion output_rect() const = 0;
};

using ScreenLogSink = std::function<void(std::string_view)>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Opens the fast path on the monitor under `start` (none, or a point on
  // no monitor: the first one). Logs nothing.
  virtual tl::expected<std::unique_ptr<ScreenDuplication>, CaptureError> create_device(std::optional<ScreenPoint> start) = 0;
  // The plain path: `area` none = the primary screen (the primary monitor,
  // else the root) from its own corner; a width or height ≤ 0 gives none.
  // `max_side` 0 = no limit.
  virtual std::optional<RgbImage> capture_plain(const CaptureArea& area, std::uint32_t max_side) = 0;
  // The plain path's picture as the screen gave it (a broadcast without the
  // fast path converts it once). By default capture_plain's picture turned
  // back into B, G, R, X; the X11 backend keeps XGetImage's own image.
  virtual std::optional<ScreenPicture> capture_plain_view(const CaptureArea& area, std::uint32_t max_side);
  // The primary screen's rectangle; none without a display.
  virtual std::optional<ScreenRegion> primary_screen() = 0;
  // Every monitor's rectangle in root coordinates (the root alone when the
  // display names none); empty without a display. A rectangle picked on
  // one monitor's picture is checked against these before it is sent.
  virtual std::vector<ScreenRegion> monitors() {
    if (auto p = primary_screen()) return {*p};
    return {};
  }
};

// The X11 backend on $DISPLAY (one connection per duplication, one for
// the plain path). `log` none: standard error (the platform library has no
// client log of its own; the capture thread passes its sink).
// Log lines: "[xshm] окно на другом мониторе — дублирую выход ({left}, {top})",
// "[xshm] монитор окна не дублируется: … — откат на XGetImage", "[xshm]
// захват потерян: …" (the grab then reports lost), and once per capture
// a "[screen] …" line when the screen's pixel format cannot be read.
std::shared_ptr<ScreenCapture> x11_screen_capture(ScreenLogSink log = {});

// The size a w × h source is sent at under `max_side` (0 = no limit):
// scaled by max_side / larger side in float, rounded half away from zero,
// each at least 1; then each rounded down to a multiple of 16, at least 16.
std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_side);

}  // namespace platform
