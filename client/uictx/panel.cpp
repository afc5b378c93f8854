#include "uictx/panel.h"

#include <algorithm>
#include <string>

namespace uictx {

Panel::Panel(std::string_view id, PanelSide side, float size, ImU32 background) : side_(side) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorPos();
  ImVec2 extent = avail;
  ImVec2 at = origin;
  resume_ = origin;
  switch (side) {
    case PanelSide::Left:
      extent.x = size;
      resume_.x += size;
      break;
    case PanelSide::Right:
      extent.x = size;
      at.x += avail.x - size;
      break;
    case PanelSide::Top:
      extent.y = size;
      resume_.y += size;
      break;
    case PanelSide::Bottom:
      extent.y = size;
      at.y += avail.y - size;
      break;
    case PanelSide::Central:
      // `size` is the width a Right panel drawn before it keeps.
      extent.x = std::max(0.0f, avail.x - size);
      break;
  }
  ImGui::SetCursorPos(at);
  if (background) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
    pushed_colour_ = true;
  }
  const std::string name(id);
  visible_ = ImGui::BeginChild(name.c_str(), extent, false, ImGuiWindowFlags_NoSavedSettings);
}

Panel::~Panel() {
  ImGui::EndChild();
  if (pushed_colour_) ImGui::PopStyleColor();
  // The next sibling panel takes the space this one left; the far-side
  // panels and the central one leave the cursor where the parent had it.
  ImGui::SetCursorPos(resume_);
}

}  // namespace uictx
