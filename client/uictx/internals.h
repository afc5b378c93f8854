#pragma once
// The few ImGui internals the screens need, behind one header, so that
// imgui_internal.h stays inside uictx: a line cut with an ellipsis, the
// active item, the current window's inner rectangle, content height and
// line height, raising the current window, an item that takes the wheel, a vertical
// separator. GUI thread, inside a frame.

#include <string_view>

#include "imgui.h"

namespace uictx {

// `text` drawn from `at` into `dl` on one line that ends at `right` (and
// `bottom`), cut with "…" where it would pass `right`.
void text_ellipsis(ImDrawList* dl, ImVec2 at, float right, float bottom, std::string_view text);

// The item being pressed or edited (a text field with the keyboard), 0 for none.
ImGuiID active_item_id();

// The current window's inner rectangle (inside its decorations), screen points.
struct ScreenRect {
  ImVec2 min, max;
};
ScreenRect current_window_inner_rect();

// The current window's height when fitted to what it drew so far this frame
// (its content's bottom, scroll and padding included), points.
float current_window_fitted_height();

// The height of the line being laid out in the current window.
void set_current_line_height(float height);

// Draws the current window over every other window from this frame on.
void bring_current_window_to_front();

// The last item takes the mouse wheel while hovered: the window around it
// does not scroll.
void item_takes_mouse_wheel();

// A vertical separator line as high as the current line (between two
// children placed with SameLine).
void vertical_separator();

}  // namespace uictx
