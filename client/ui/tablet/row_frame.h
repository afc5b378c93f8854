#pragma once
// A board row in a rounded frame (the participants' and the memo's rows):
// the content goes on the upper draw channel first, and the fill under it
// once the content's height is known. GUI thread, inside an ImGui window.

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"

namespace ui::tablet {

struct RowFrame {
  ImDrawList* dl;
  ImVec2 top;
  float width;
  float pad_y;

  // Opens the frame with the content inset by (pad_x, pad_y).
  RowFrame(float pad_x, float pad_y_)
      : dl(ImGui::GetWindowDrawList()),
        top(ImGui::GetCursorScreenPos()),
        width(ImGui::GetContentRegionAvail().x),
        pad_y(pad_y_) {
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + pad_x, top.y + pad_y));
    ImGui::BeginGroup();
  }

  // Closes it: the fill (radius 10) under the content and pad_y below it,
  // then 4 points of space before the next row.
  void close() {
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + pad_y;
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(top, ImVec2(top.x + width, bottom), theme::im(theme::Palette::HOVER), 10.0f);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    ImGui::Dummy(ImVec2(width, 4));
  }
};

}  // namespace ui::tablet
