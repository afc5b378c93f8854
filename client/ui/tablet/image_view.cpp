/*
 * Shows one picture in a fixed view that can be zoomed and panned. Each frame image_view loads the
 * pose from the UI memory, gathers the pointer input on an invisible button, passes both through
 * image_view_step, places the picture with picture_box and stores the new pose. The input is
 * applied before drawing, so the picture already follows it in the same frame.
 */
#include "ui/tablet/image_view.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/theme.h"
#include "ui/tablet/board_keys.h"
#include "uictx/internals.h"
#include "uictx/queries.h"

namespace ui::tablet {

// A width of 500 gives a height of 310; 300 would give 186 and is raised to 220; 1000 would give
// 620 and is cut to 460.
uictx::Vec2 image_view_size(float available_width) {
  const float w = std::max(0.0f, available_width);
  return {w, std::clamp(0.62f * w, 220.0f, 460.0f)};
}

ViewPose image_view_step(ViewPose pose, const ViewMotion& m) {
  // A wheel turn of 120 points multiplies the zoom by 1.18. A large negative turn can make the
  // factor negative, which the clamp brings to the least zoom; NaN would pass through the clamp,
  // hence the finite check.
  if (m.hovered && m.wheel_dy != 0 && std::isfinite(m.wheel_dy))
    pose.zoom = std::clamp(pose.zoom * (1.0f + kViewZoomPerPoint * m.wheel_dy), kViewMinZoom, kViewMaxZoom);
  if (m.dragging) {
    pose.pan.x += m.drag_delta.x;
    pose.pan.y += m.drag_delta.y;
  }
  if (m.double_clicked) pose = ViewPose{};
  return pose;
}

ViewBox picture_box(ViewBox view, float tw, float th, float zoom, uictx::Offset2 pan) {
  if (tw <= 0 || th <= 0) return {view.x + view.w / 2 + pan.x, view.y + view.h / 2 + pan.y, 0, 0};
  // A 1000 × 500 picture in a 500 × 310 view gets min(0.5, 0.62, 1) = 0.5, so 500 × 250 at zoom 1.
  const float fit = std::min({view.w / tw, view.h / th, 1.0f});
  const float w = tw * fit * zoom, h = th * fit * zoom;
  const float cx = view.x + view.w / 2 + pan.x, cy = view.y + view.h / 2 + pan.y;
  return {cx - w / 2, cy - h / 2, w, h};
}

void image_view(uictx::Context& ctx, const uictx::TextureHandle& texture) {
  ViewPose pose{zoom(ctx), pan(ctx)};
  const uictx::Vec2 size = image_view_size(ImGui::GetContentRegionAvail().x);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // ImGui doesn't accept an invisible button of zero width, so at least one point is used.
  ImGui::InvisibleButton("##tablet_view", ImVec2(std::max(size.x, 1.0f), size.y));
  // The wheel over the picture zooms it; the tab's scroll area keeps still.
  uictx::item_takes_mouse_wheel();
  uictx::register_item(ctx, kImageViewItem);
  ViewMotion m;
  m.hovered = ImGui::IsItemHovered();
  m.wheel_dy = uictx::wheel_delta(ctx);
  m.dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  m.drag_delta = uictx::pointer_delta(ctx);
  m.double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  pose = image_view_step(pose, m);

  const ViewBox view{at.x, at.y, size.x, size.y};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(at, ImVec2(at.x + size.x, at.y + size.y), true);
  dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32(0, 0, 0, 210), 4.0f);
  if (texture) {
    const ViewBox p = picture_box(view, static_cast<float>(texture->width), static_cast<float>(texture->height), pose.zoom, pose.pan);
    dl->AddImage(texture->imgui_id(), ImVec2(p.x, p.y), ImVec2(p.x + p.w, p.y + p.h));
  }
  dl->PopClipRect();

  ImGui::PushFont(theme::font(11));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kImageViewHint);
  ImGui::PopFont();

  ctx.memory().write([&](uictx::UiMemory::Writer& w) {
    w.set<float>(uictx::memory_id("tablet_zoom"), pose.zoom);
    w.set<uictx::Offset2>(uictx::memory_id("tablet_pan"), pose.pan);
  });
  // A drag or a wheel turn changes the picture: the next frame follows it.
  if (m.dragging || (m.hovered && m.wheel_dy != 0)) ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace ui::tablet
