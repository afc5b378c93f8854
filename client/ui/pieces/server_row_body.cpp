// The servers section's row body.

#include "ui/pieces/server_row_body.h"

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

ServerRowBodyView decide_server_row_body(bool lan, std::string_view name, bool current, const PingLabelView& trailing,
                                         theme::Colour accent) {
  ServerRowBodyView v;
  v.dot = lan ? theme::Palette::ONLINE : accent;
  v.name = std::string(name);
  v.name_colour = current ? accent : theme::Palette::TEXT;
  v.trailing = trailing;
  return v;
}

namespace {

// `at` is an anchor, not the top left corner: align_x 0 puts the text's left edge there, 1 its
// right edge, and the text is centred on at.y. With at.x 192 and a 40 wide text, align_x 1 starts
// it at 152.
void paint_text(ImDrawList* dl, ImFont* f, float size, ImVec2 at, theme::Colour c, const std::string& text, float align_x) {
  const ImVec2 sz = f->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  dl->AddText(f, size, ImVec2(at.x - sz.x * align_x, at.y - sz.y / 2), theme::im(c), text.c_str());
}

}  // namespace

void server_row_body(uictx::Context&, const ServerRowBodyView& v) {
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cy = (mn.y + mx.y) / 2, x0 = mn.x + 8, x1 = mx.x - 8;
  dl->AddCircleFilled(ImVec2(x0 + 4, cy), 4, theme::im(v.dot));
  // The name keeps clear of the trailing label.
  float trailing_w = 0;
  if (!v.trailing.text.empty()) {
    // A size of zero or less falls back to the body size; the same value then measures and paints,
    // so the reserved width matches the drawn label.
    const float size = v.trailing.size > 0 ? v.trailing.size : theme::text_size(theme::TextStyle::Body);
    ImFont* f = theme::font(size, v.trailing.strong);
    trailing_w = f->CalcTextSizeA(size, FLT_MAX, 0, v.trailing.text.c_str()).x + 6;
    paint_text(dl, f, size, ImVec2(x1, cy), v.trailing.colour, v.trailing.text, 1);
  }
  // For a row from 0 to 200 and a 40 wide label, the name shows between 22 and 146 (192 - 46). The
  // max keeps the right edge from passing left of the left one when the label takes all the room.
  dl->PushClipRect(ImVec2(x0 + 14, mn.y), ImVec2(std::max(x0 + 14, x1 - trailing_w), mx.y), true);
  paint_text(dl, theme::font(v.name_size, v.name_strong), v.name_size, ImVec2(x0 + 14, cy), v.name_colour, v.name, 0);
  dl->PopClipRect();
}

}  // namespace ui
