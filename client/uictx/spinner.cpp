// The spinner: three quarters of a circle turning once a second.

#include "uictx/spinner.h"

#include <cmath>
#include <numbers>

#include "imgui.h"
#include "uictx/colour.h"
#include "uictx/queries.h"

namespace uictx {

float spinner_angle(double t) {
  // Keeps the fraction of a turn, in double, so a large t loses no precision before the narrowing:
  // 2.25 gives 0.25, about 1.571 radians.
  const double turns = t - std::floor(t);
  return static_cast<float>(turns * 2.0 * std::numbers::pi);
}

void spinner(Context& ctx, float radius_pt, Rgba8 c) {
  spinner(ctx, radius_pt, (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a);
}

void spinner(Context& ctx, float radius_pt, std::uint32_t colour_rgba) {
  const float r = radius_pt > 0 ? radius_pt : 1.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2 * r, 2 * r));
  // The Dummy above has already taken its space, so a clipped spinner skips only the drawing and
  // the layout stays the same.
  if (!ImGui::IsItemVisible()) return;
  const Rgba8 c{static_cast<std::uint8_t>(colour_rgba >> 24), static_cast<std::uint8_t>(colour_rgba >> 16),
                static_cast<std::uint8_t>(colour_rgba >> 8), static_cast<std::uint8_t>(colour_rgba)};
  const float start = spinner_angle(input_time(ctx));
  const float thickness = std::max(1.5f, r / 5);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathClear();
  // The stroke is centred on the path, so half the thickness comes off the radius: r = 10 gives
  // thickness 2, path radius 9 and an outer edge at 10.
  dl->PathArcTo(ImVec2(at.x + r, at.y + r), r - thickness / 2, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(to_straight_u32(c), 0, thickness);
}

}  // namespace uictx
