#include "uictx/panel.h"

#include <algorithm>
#include <string>

#include "imgui_internal.h"
#include "uictx/ui_memory.h"

namespace uictx {

namespace {
std::string size_key(std::string_view id, PanelSide side) {
  const bool width = side == PanelSide::Left || side == PanelSide::Right;
  return std::string(width ? "panel_width:" : "panel_height:") + std::string(id);
}
constexpr float kHandle = 6;  // the resize handle's width (points)
}  // namespace

float Panel::remembered_size(const UiMemory& memory, std::string_view id, PanelSide side) {
  return memory.get<float>(size_key(id, side)).value_or(0);
}

Panel::Panel(std::string_view id, PanelSide side, float size, ImU32 background) : side_(side), id_(id) {
  open(id, side, size, background);
}

Panel::Panel(std::string_view id, PanelSide side, PanelSizing sizing, ImU32 background, bool separator, ImVec4 margin)
    : separator_(separator), side_(side), sizing_(sizing), id_(id) {
  float size = sizing.size;
  if (sizing.memory && (sizing.resizable || sizing.content)) {
    if (auto kept = sizing.memory->get<float>(size_key(id, side))) size = *kept;
    if (sizing.resizable) size = std::clamp(size, sizing.min, std::max(sizing.min, sizing.max));
    if (sizing.content) size = std::max(size, sizing.min);
  }
  if (margin.x || margin.y || margin.z || margin.w) {
    // Left/right and top/bottom margins as ImGui's window padding (x: left/right, y: top/bottom).
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin.x, margin.y));
    pushed_padding_ = true;
  }
  open(id, side, size, background);
  if (pushed_padding_) {
    ImGui::PopStyleVar();
    pushed_padding_ = false;
  }
}

void Panel::open(std::string_view id, PanelSide side, float size, ImU32 background) {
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
  extent_ = extent;
  ImGui::SetCursorPos(at);
  screen_at_ = ImGui::GetCursorScreenPos();
  if (background) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
    pushed_colour_ = true;
  }
  const std::string name(id);
  const bool padded = ImGui::GetStyle().WindowPadding.x > 0 || ImGui::GetStyle().WindowPadding.y > 0;
  visible_ = ImGui::BeginChild(name.c_str(), extent, false,
                               ImGuiWindowFlags_NoSavedSettings | (padded ? ImGuiWindowFlags_AlwaysUseWindowPadding : 0));
}

Panel::~Panel() {
  // A content-sized panel keeps what its content took, for the next frame.
  if (sizing_.content && sizing_.memory) {
    const float used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y - ImGui::GetStyle().ItemSpacing.y;
    sizing_.memory->set<float>(size_key(id_, side_), std::max(sizing_.min, used));
  }
  // A resizable side panel: a handle along its inner edge, inside the
  // panel's own window (so no sibling drawn later covers it), drags its width.
  if (sizing_.resizable && sizing_.memory && (side_ == PanelSide::Left || side_ == PanelSide::Right)) {
    const ImVec2 wp = ImGui::GetWindowPos();
    const float x = side_ == PanelSide::Left ? wp.x + extent_.x - kHandle : wp.x;
    // The handle spans the whole panel from its top edge, past the padding
    // and the scroll: it must not count as content, or the panel grows a
    // scroll bar of its own and each wheel turn scrolls it further into blank.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 content_max = window->DC.CursorMaxPos, ideal_max = window->DC.IdealMaxPos;
    ImGui::SetCursorScreenPos(ImVec2(x, wp.y + ImGui::GetScrollY()));
    ImGui::PushClipRect(ImVec2(x, wp.y), ImVec2(x + kHandle, wp.y + extent_.y), false);
    const std::string handle = std::string(id_) + "##resize";
    ImGui::InvisibleButton(handle.c_str(), ImVec2(kHandle, std::max(1.0f, extent_.y)));
    ImGui::PopClipRect();
    window->DC.CursorMaxPos = content_max;
    window->DC.IdealMaxPos = ideal_max;
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
      const float dx = ImGui::GetIO().MouseDelta.x;
      const float w = std::clamp(extent_.x + (side_ == PanelSide::Left ? dx : -dx), sizing_.min, sizing_.max);
      sizing_.memory->set<float>(size_key(id_, side_), w);
    }
  }
  ImGui::EndChild();
  if (pushed_colour_) ImGui::PopStyleColor();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  const ImVec2 a = screen_at_, b(screen_at_.x + extent_.x, screen_at_.y + extent_.y);
  if (separator_) {
    switch (side_) {
      case PanelSide::Left: dl->AddLine(ImVec2(b.x, a.y), b, line); break;
      case PanelSide::Right: dl->AddLine(a, ImVec2(a.x, b.y), line); break;
      case PanelSide::Top: dl->AddLine(ImVec2(a.x, b.y), b, line); break;
      case PanelSide::Bottom: dl->AddLine(a, ImVec2(b.x, a.y), line); break;
      case PanelSide::Central: break;
    }
  }
  // The next sibling panel takes the space this one left; the far-side
  // panels and the central one leave the cursor where the parent had it.
  ImGui::SetCursorPos(resume_);
}

}  // namespace uictx
