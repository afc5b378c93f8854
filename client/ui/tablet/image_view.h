#pragma once
// The board's picture view: zoom with the wheel, pan by dragging, a double
// click resets both. Zoom and pan live in UI memory ("tablet_zoom",
// "tablet_pan"), global to the board and kept across closing it. The
// geometry is pure; image_view draws and writes the two keys back. GUI
// thread.

#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui::tablet {

inline constexpr float kViewMinZoom = 0.25f, kViewMaxZoom = 8.0f;
inline constexpr float kViewZoomPerPoint = 0.0015f;
inline constexpr const char* kImageViewItem = "tablet_image_view";
inline constexpr const char* kImageViewHint = "колесо — зум · тащи — панорама · двойной клик — сброс";

struct ViewBox {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const ViewBox&, const ViewBox&) = default;
};

// The view's size for the width available: 0.62 × width high, kept within
// 220 … 460 points.
uictx::Vec2 image_view_size(float available_width);

// One frame of the view's input: zoom and pan before, what happened, and
// the zoom and pan after (a double click wins over the wheel and the drag).
struct ViewMotion {
  bool hovered = false;
  float wheel_dy = 0;           // points, positive away from the user
  bool dragging = false;
  uictx::Vec2 drag_delta{0, 0};  // points this frame
  bool double_clicked = false;
};
struct ViewPose {
  float zoom = 1.0f;
  uictx::Offset2 pan{0, 0};
};
ViewPose image_view_step(ViewPose pose, const ViewMotion& motion);

// Where the picture goes in `view`: fitted (never enlarged), times zoom,
// its centre moved by the pan.
ViewBox picture_box(ViewBox view, float texture_w, float texture_h, float zoom, uictx::Offset2 pan);

// Draws the view with `texture` (registered as kImageViewItem) and the
// hint line below it, and writes zoom and pan back.
void image_view(uictx::Context& ctx, const uictx::TextureHandle& texture);

}  // namespace ui::tablet
