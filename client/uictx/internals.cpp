/*
 * Thin wrappers over ImGui's internal API, most of them acting on the current window or the last
 * item, so they belong between a window's Begin and End.
 */
#include "uictx/internals.h"

#include "imgui_internal.h"

namespace uictx {

void text_ellipsis(ImDrawList* dl, ImVec2 at, float right, float bottom, std::string_view text) {
  ImGui::RenderTextEllipsis(dl, at, ImVec2(right, bottom), right, right, text.data(), text.data() + text.size(), nullptr);
}

ImGuiID active_item_id() { return ImGui::GetActiveID(); }

ScreenRect current_window_inner_rect() {
  const ImRect r = ImGui::GetCurrentWindow()->InnerRect;
  return {r.Min, r.Max};
}

// The cursor's lowest point is in screen coordinates and already shifted by scrolling, hence the
// scroll added back. A bottom at 300, window top at 100, scroll 20 and padding 8 give 228.
float current_window_fitted_height() {
  const ImGuiWindow* win = ImGui::GetCurrentWindow();
  return win->DC.CursorMaxPos.y - win->Pos.y + win->Scroll.y + win->WindowPadding.y;
}

void set_current_line_height(float height) { ImGui::GetCurrentWindow()->DC.CurrLineSize.y = height; }

void bring_current_window_to_front() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void item_takes_mouse_wheel() { ImGui::SetItemUsingMouseWheel(); }

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

}  // namespace uictx
