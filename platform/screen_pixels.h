#pragma once
// The display-independent half of screen capture: which part of a monitor
// a grab reads, which monitor a point is on, and the one pass that crops,
// scales (nearest neighbour) and turns 32-bit B, G, R, X pixels into packed
// R, G, B. Both capture paths of the X11 backend use it; it needs no X
// server, so its rules are tested on their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "screen_capture.h"

namespace platform {

// A rectangle within one image (the monitor's picture): its top-left
// column and row and its size, every part inside the image.
struct SourceRect {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  friend bool operator==(const SourceRect&, const SourceRect&) = default;
};

// The part of a monitor `output` (root coordinates) that a grab of `area`
// reads, relative to the monitor's corner. None = the whole monitor. A
// rectangle partly off the monitor is cut to it; one entirely off it gives
// at least 1 × 1 pixel of the nearest edge, so a window that slid off is
// still a picture and never an error. A monitor of no pixels gives 0 × 0.
SourceRect crop_to_output(const ScreenRegion& output, const CaptureArea& area);

// The first monitor that contains `p` (left ≤ x < right, top ≤ y < bottom).
std::optional<std::size_t> monitor_at(const std::vector<ScreenRegion>& monitors, ScreenPoint p);

// The picture of `src` read from a B, G, R, X image (4 bytes a pixel, rows
// `pitch` bytes apart, `bgrx` pointing at column 0, row 0), at the size
// capture_size gives for max_side: output row i reads row y0 + i·h / out_h,
// column j reads column x0 + j·w / out_w. Empty for an empty `src`.
RgbImage bgrx_to_rgb(const std::uint8_t* bgrx, std::size_t pitch, const SourceRect& src, std::uint32_t max_side);

}  // namespace platform
