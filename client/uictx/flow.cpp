// The wrapping and right-to-left rows and the hyperlink.

#include "uictx/flow.h"

#include <algorithm>
#include <string>

namespace uictx {

// Both rows work by moving ImGui's cursor: the caller passes a size to place(), draws the item,
// and the destructor returns to the origin and submits one Dummy over the area used. WrapRow
// measures late, reading ImGui's last-item rectangle at the next place(), break_line() or the
// destructor, so the placed item must still be the last one submitted. RightToLeftRow relies on
// the size it is given. hyperlink uses neither row: it draws text over an invisible button.
WrapRow::WrapRow(float width, ImVec2 spacing) {
  origin_ = ImGui::GetCursorScreenPos();
  const ImVec2 style = ImGui::GetStyle().ItemSpacing;
  spacing_ = ImVec2(spacing.x < 0 ? style.x : spacing.x, spacing.y < 0 ? style.y : spacing.y);
  width_ = width > 0 ? width : std::max(1.0f, ImGui::GetContentRegionAvail().x);
}

void WrapRow::note_last_item() {
  if (!placed_) return;
  placed_ = false;
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  x_ = mx.x - origin_.x + spacing_.x;
  line_h_ = std::max(line_h_, mx.y - mn.y);
  used_w_ = std::max(used_w_, mx.x - origin_.x);
  line_empty_ = false;
}

void WrapRow::place(ImVec2 size) {
  note_last_item();
  // x_ already includes the spacing: at width 100 and spacing 8, a 60-wide item leaves x_ at 68,
  // so a 40-wide one wraps.
  if (!line_empty_ && x_ + size.x > width_) break_line();
  ImGui::SetCursorScreenPos(ImVec2(origin_.x + x_, origin_.y + line_y_));
  placed_ = true;
}

void WrapRow::break_line() {
  note_last_item();
  // A line without items has no height, so a text line's stands in and repeated breaks leave blank
  // lines.
  line_y_ += (line_h_ > 0 ? line_h_ : ImGui::GetTextLineHeight()) + spacing_.y;
  line_h_ = 0;
  x_ = 0;
  line_empty_ = true;
  ++lines_;
}

ImVec2 WrapRow::size() const { return ImVec2(used_w_, line_y_ + line_h_); }

WrapRow::~WrapRow() {
  note_last_item();
  ImGui::SetCursorScreenPos(origin_);
  const ImVec2 s = size();
  ImGui::Dummy(ImVec2(std::max(s.x, 1.0f), std::max(s.y, 0.0f)));
}

RightToLeftRow::RightToLeftRow(float spacing, float centre_height) {
  origin_ = ImGui::GetCursorScreenPos();
  left_edge_ = origin_.x;
  right_ = origin_.x + ImGui::GetContentRegionAvail().x;
  spacing_ = spacing < 0 ? ImGui::GetStyle().ItemSpacing.x : spacing;
  centre_ = centre_height;
  height_ = centre_height;
}

void RightToLeftRow::place(ImVec2 size) {
  // With 30 pixels left, a 50-wide item starts at the left edge, not 20 before it.
  const float x = std::max(left_edge_, right_ - size.x);
  const float y = centre_ > 0 ? origin_.y + (centre_ - size.y) / 2 : origin_.y;
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  right_ = x - spacing_;
  height_ = std::max(height_, size.y);
}

RightToLeftRow::~RightToLeftRow() {
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy(ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), height_));
}

bool hyperlink(Context&, std::string_view id, std::string_view label, ImU32 colour) {
  const char* b = label.data();
  const char* e = label.data() + label.size();
  const ImVec2 size = ImGui::CalcTextSize(b, e);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string key(id);
  // ImGui asserts on a zero-sized button, and an empty label measures zero wide.
  const bool clicked = ImGui::InvisibleButton(key.c_str(), ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  if (!ImGui::IsItemVisible()) return clicked;
  const ImU32 c = colour ? colour : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(at, c, b, e);
  if (hovered) {
    dl->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), c, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

}  // namespace uictx
