#pragma once
// The video grid's columns, rows and height, shared by the grid
// (ui/video), which lays its tiles out in them, and the chat column
// (ui/chat), which leaves that much room above its message list for the
// main window to draw the grid into.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ui {

// 1 → 1, 2–4 → 2, 5–6 → 3, 7 or more → 4 columns.
inline int video_grid_columns(std::size_t n) {
  if (n <= 1) return 1;
  if (n <= 4) return 2;
  if (n <= 6) return 3;
  return 4;
}

inline int video_grid_rows(std::size_t n) {
  const int columns = video_grid_columns(n);
  return static_cast<int>((n + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns));
}

// The grid's height in `avail_h`: rows / (rows + 1) of it, at most three
// quarters; 0 without tiles.
inline float video_grid_height(std::size_t tiles, float avail_h) {
  if (tiles == 0) return 0;
  const int rows = video_grid_rows(tiles);
  float h = avail_h * static_cast<float>(rows) / static_cast<float>(rows + 1);
  if (std::isnan(h)) h = 0.75f * avail_h;
  return std::max(0.0f, std::min(h, 0.75f * avail_h));
}

// The space the grid leaves under itself, points.
inline constexpr float kVideoGridGapBelow = 4;

}  // namespace ui
