// The two small framed boxes drawn over the main window: the file-drop
// hint and the own video tile's buttons.

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/views/views.h"
#include "uictx/item_registry.h"

namespace ui {

// Draws two ImGui windows that size themselves to their content and are placed anew every frame: a
// hint box centred on a point, which ignores the mouse, and a two-button box pinned by its
// top-left corner. Each box function sets position and style, opens its window, leaves the content
// to a smaller function and then undoes its pushes. Clicks come back through the caller's two
// flags and hold for that frame alone.
std::string_view file_drop_hint_text(bool in_channel) {
  return in_channel ? "Отпусти — подписать и отправить в канал" : "Войди в канал, чтобы отправить файл";
}

void file_drop_hint_label(uictx::Context& ctx, std::string_view text) {
  chat_draw::FontScope font(15, true);
  // A string_view need not end in a zero byte, which "%s" relies on, so the text is copied first.
  const std::string t(text);
  ImGui::TextColored(theme::im4(theme::accent()), "%s", t.c_str());  // the accent of this frame, opaque
  uictx::register_item(ctx, "file_drop_hint");
}

void show_overlay_area(uictx::Context& ctx, uictx::Vec2 centre, std::string_view text) {
  // The theme's pop-up look: its fill, outline, rounding and inner margin.
  const theme::Visuals& look = theme::visuals();
  const float margin = theme::SPACING.menu_margin;
  // The pivot of one half puts the box's middle on the point whatever size the text gives it: a
  // 300 × 40 box at (400, 300) starts at (250, 280).
  ImGui::SetNextWindowPos(ImVec2(centre.x, centre.y), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::im4(look.window_fill));
  ImGui::PushStyleColor(ImGuiCol_Border, theme::im4(look.window_stroke.colour));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, look.window_stroke.width);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, look.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  if (ImGui::Begin("file_drop_overlay", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing))
    file_drop_hint_label(ctx, text);
  // ImGui wants End after every Begin, even one that returned false, so it stays outside the if.
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

float tile_box_opacity(float opacity) {
  // NaN would pass through std::clamp unchanged. Both infinities leave here too, so minus infinity
  // gives 1, not 0.
  if (!std::isfinite(opacity)) return 1.0f;
  return std::clamp(opacity, 0.0f, 1.0f);
}

void own_tile_buttons(uictx::Context& ctx, bool& source, bool& stop) {
  chat_draw::FontScope font(13);
  // The part after "##" is not displayed but counts towards the button's id. The flags are only
  // ever raised here; clearing them is the caller's part.
  if (ImGui::Button("Источник##own_tile")) source = true;
  uictx::register_item(ctx, "own_tile_source");
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::DANGER));
  if (ImGui::Button("Стоп##own_tile")) stop = true;
  ImGui::PopStyleColor();
  uictx::register_item(ctx, "own_tile_stop");
}

void show_tile_area_alt(uictx::Context& ctx, uictx::Vec2 at, float opacity, bool& source, bool& stop) {
  // Cleared before Begin, so a frame that skips the content reports no click instead of keeping an
  // old one.
  source = stop = false;
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y), ImGuiCond_Always);
  // Style alpha multiplies the colours of the whole window, so the buttons and their text fade
  // together with the fill.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, tile_box_opacity(opacity));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(35, 39, 48, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  // Margins 6, 6, 4, 4: ImGui pads both sides alike, so left/right 6 and top/bottom 4.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  if (ImGui::Begin("self_tile_controls", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing))
    own_tile_buttons(ctx, source, stop);
  ImGui::End();
  // Must match the pushes above: alpha, border size, rounding and padding.
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor();
}

}  // namespace ui
