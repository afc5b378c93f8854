/*
 * Turns the region's height into the blank above the column, by arithmetic alone and without
 * drawing.
 */
#include "ui/main_window/offline_screen.h"

#include <algorithm>
#include <cmath>

namespace ui {

float offline_top_space(bool compact, float available_height) {
  // A height of 500 gives 150; below 120 the minimum wins.
  const float raw = compact ? kOfflineMinTop : std::max(kOfflineMinTop, 0.3f * available_height);
  return std::round(raw * 32.0f) / 32.0f;  // halves away from zero
}

}  // namespace ui
