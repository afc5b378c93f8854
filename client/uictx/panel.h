#pragma once
// Panels: regions of a window with a stable id and a size along one side
// (a side bar 260 points wide, a bottom strip 64 points high), the
// remaining space going to the central panel. Each panel is an ImGui child
// window named after its id, so its scroll and focus state survive frames.
// A side panel may be resizable (its width, in a range, kept in UiMemory
// under "panel_width:<id>"); a top or bottom panel may take its content's
// height (last frame's, kept under "panel_height:<id>"). GUI thread.

#include <string_view>

#include "imgui.h"

namespace uictx {

class UiMemory;

enum class PanelSide { Left, Right, Top, Bottom, Central };

struct PanelSizing {
  float size = 0;  // fixed size, or the default of a resizable / content-sized panel
  float min = 0, max = 0;
  bool resizable = false;      // side panels: a drag handle on the inner edge
  bool content = false;        // top/bottom panels: the height of last frame's content
  UiMemory* memory = nullptr;  // where a resizable or content-sized panel keeps its size

  static PanelSizing fixed(float size) { return PanelSizing{size}; }
  static PanelSizing resizable_width(UiMemory& m, float default_width, float min_width, float max_width) {
    return PanelSizing{default_width, min_width, max_width, true, false, &m};
  }
  static PanelSizing content_height(UiMemory& m, float min_height = 20) {
    return PanelSizing{min_height, min_height, 0, false, true, &m};
  }
};

// RAII: the panel's region is current between construction and destruction.
class Panel {
 public:
  // `size`: width for Left/Right, height for Top/Bottom; for Central the
  // width kept free on the right for a Right panel. Side panels are opened
  // before the central one of the same parent.
  Panel(std::string_view id, PanelSide side, float size = 0, ImU32 background = 0);
  // `separator` draws a line along the inner edge; `margin` pads the content.
  Panel(std::string_view id, PanelSide side, PanelSizing sizing, ImU32 background = 0, bool separator = false,
        ImVec4 margin = ImVec4(0, 0, 0, 0));
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  bool visible() const { return visible_; }
  ImVec2 extent() const { return extent_; }     // the panel's size this frame
  ImVec2 screen_pos() const { return screen_at_; }  // its top-left corner on screen

  // The width or height a panel keeps in `memory`, for tests and restores.
  static float remembered_size(const UiMemory& memory, std::string_view id, PanelSide side);

 private:
  void open(std::string_view id, PanelSide side, float size, ImU32 background);
  bool visible_ = false;
  bool pushed_colour_ = false;
  bool pushed_padding_ = false;
  bool separator_ = false;
  PanelSide side_;
  PanelSizing sizing_;
  std::string_view id_;
  ImVec2 resume_;  // where the parent's layout continues
  ImVec2 extent_;
  ImVec2 screen_at_;  // the panel's top-left on screen
};

}  // namespace uictx
