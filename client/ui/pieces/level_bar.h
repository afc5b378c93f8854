#pragma once
// The microphone level meter: a bar on a −60..0 dBFS scale with an optional
// voice-activation threshold marker. Allocates nothing and takes at most two
// logarithms per frame. GUI thread.

#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

inline constexpr float kLevelBarHeight = 10;

// (20·log10(level) + 60) / 60, 0 for levels of 0.00001 or less and for
// negative results; not capped above 1.
float level_fraction(float level);

struct LevelBarLook {
  float fill_width = 0;  // from the bar's left edge, never beyond `width`
  theme::Colour fill;
  bool marker = false;
  float marker_x = 0;  // from the left edge, 0..width
};
LevelBarLook decide_level_bar(float level, float width, bool show_marker, float marker, theme::Colour accent);

void draw_level_bar(uictx::Context& ctx, float level, float width, bool show_marker, float marker);

}  // namespace ui
