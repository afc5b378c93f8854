// The "КАНАЛЫ" row's plus button.

#include "ui/channel_list/create_button.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_list/channel_forms.h"

namespace ui {

CreateButtonView decide_create_channel_or_room_button() {
  CreateButtonView v;
  v.glyph = std::string(theme::icon::PLUS.utf8);
  return v;
}

void open_create_dialog(bool& open, ChannelFormFields& f) {
  open = true;
  reset_create_channel_form(f);  // also releases a picked emblem's bytes
  // The dialog's second field: the room name its "КОМНАТА" mode shows.
  f.room_name.clear();
}

bool create_channel_or_room_button(uictx::Context& ctx, const CreateButtonView& v, float width) {
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  const bool clicked = ImGui::Button(v.glyph.c_str(), ImVec2(width, 0));
  ImGui::PopFont();
  uictx::register_item(ctx, v.item);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.tooltip.c_str());
  return clicked;
}

bool channels_header_with_create_button(uictx::Context& ctx) {
  // The button sits on the title's line, over the header's right end.
  const ImVec2 top = ImGui::GetCursorPos();
  const float x_end = top.x + ImGui::GetContentRegionAvail().x;
  theme::section_header(ctx, "КАНАЛЫ");
  const ImVec2 below = ImGui::GetCursorPos();
  const float bw = ImGui::GetFrameHeight();
  ImGui::SetCursorPos(ImVec2(x_end - bw, std::max(top.y, below.y - bw - ImGui::GetStyle().ItemSpacing.y)));
  const bool clicked = create_channel_or_room_button(ctx, decide_create_channel_or_room_button(), bw);
  ImGui::SetCursorPos(below);
  return clicked;
}

}  // namespace ui
