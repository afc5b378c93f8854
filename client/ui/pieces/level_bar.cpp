// The level bar.

#include "ui/pieces/level_bar.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

// Maps a linear level to a share of the bar through decibels, then picks the fill and marker and
// draws them. A level of 0.1 is −20 dB and gives about 0.67; 0.001 is −60 dB and gives 0. The
// result may exceed 1, so the look function limits it before anything is drawn.
float level_fraction(float level) {
  if (!(level > 0.00001f)) return 0;  // NaN too
  return std::max(0.0f, (20.0f * std::log10(level) + 60.0f) / 60.0f);
}

LevelBarLook decide_level_bar(float level, float width, bool show_marker, float marker, theme::Colour accent) {
  LevelBarLook l;
  const float f = level_fraction(level);
  if (f > 1) {
    l.fill_width = width;
    l.fill = theme::Palette::DANGER;
  } else {
    l.fill_width = width * f;
    // 0.92 of the scale is −4.8 dB; louder levels turn the bar red before it is full.
    l.fill = f > 0.92f ? theme::Palette::DANGER : accent;
  }
  if (show_marker) {
    l.marker = true;
    // A threshold of 0.01 is −40 dB, a third of the scale, so x is 60 on a bar 180 wide.
    l.marker_x = width * std::clamp(level_fraction(marker), 0.0f, 1.0f);
  }
  return l;
}

void draw_level_bar(uictx::Context&, float level, float width, bool show_marker, float marker) {
  const LevelBarLook l = decide_level_bar(level, width, show_marker, marker, theme::accent());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, kLevelBarHeight));  // hover-only: never takes a click
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + width, at.y + kLevelBarHeight), theme::im(theme::Palette::BG), 1);
  if (l.fill_width > 0)
    dl->AddRectFilled(at, ImVec2(at.x + l.fill_width, at.y + kLevelBarHeight), theme::im(l.fill), 1);
  if (l.marker)
    dl->AddLine(ImVec2(at.x + l.marker_x, at.y - 2), ImVec2(at.x + l.marker_x, at.y + kLevelBarHeight + 2),
                theme::im(theme::Palette::WARN), 2);
}

}  // namespace ui
