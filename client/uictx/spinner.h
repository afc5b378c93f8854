#pragma once
// A busy spinner: a turning arc of a circle, driven by the input time, so
// every frame that draws it shows the next angle. GUI thread, inside a frame.

#include <cstdint>

#include "uictx/colour.h"
#include "uictx/context.h"

namespace uictx {

// Takes a square item of 2 × radius_pt points and draws the arc in
// `colour_rgba`, packed 0xRRGGBBAA with the colour channels premultiplied
// (converted to ImGui's straight alpha here). The caller asks for the
// repaints that keep it turning.
void spinner(Context& ctx, float radius_pt, std::uint32_t colour_rgba);
// The same with the colour as the palette holds it.
void spinner(Context& ctx, float radius_pt, Rgba8 colour);

// The steps of a spinner whose turning no other timer of its screen drives:
// where the window is connected, four a second; on the offline screen, one
// a second (the cadences their frames came at before a quiet window stopped
// building frames).
inline constexpr double kSpinnerStepS = 0.25;
inline constexpr double kOfflineSpinnerStepS = 1.0;

// The arc's start angle (radians) at input time t (s): one turn a second.
float spinner_angle(double t);

}  // namespace uictx
