#pragma once
// Panels: regions of a window with a stable id and a fixed size along one
// side (a side bar 260 points wide, a bottom strip 64 points high), the
// remaining space going to the central panel. Each panel is an ImGui child
// window named after its id, so its scroll and focus state survive frames.

#include <string_view>

#include "imgui.h"

namespace uictx {

enum class PanelSide { Left, Right, Top, Bottom, Central };

// RAII: the panel's region is current between construction and destruction.
class Panel {
 public:
  // `size`: width for Left/Right, height for Top/Bottom; for Central the
  // width kept free on the right for a Right panel. Side panels are opened
  // before the central one of the same parent.
  Panel(std::string_view id, PanelSide side, float size = 0, ImU32 background = 0);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  bool visible() const { return visible_; }

 private:
  bool visible_ = false;
  bool pushed_colour_ = false;
  PanelSide side_;
  ImVec2 resume_;  // where the parent's layout continues
};

}  // namespace uictx
