// The broadcast dialogs' draws: each renders its view inside the window the
// main window's host has begun, registers its items and answers with what
// was clicked, flipped or dragged.

#include <algorithm>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/broadcast/broadcast.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

constexpr float kNoteSize = 13;  // the dialogs' explanatory lines

// The space between two items grows by `points`.
void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

void note(std::string_view text, bool wrap = false) {
  ImGui::PushFont(theme::font(kNoteSize));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::MUTED));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopFont();
}

bool big_button(uictx::Context& ctx, const PickerButton& b) {
  const bool clicked = ImGui::Button(b.text.c_str(), ImVec2(kPickerButtonWidth, kPickerButtonHeight));
  uictx::register_item(ctx, b.label);
  return clicked;
}

}  // namespace

// ------------------------------------------------------------ source picker

BroadcastPickerIntents draw_broadcast_picker(uictx::Context& ctx, const BroadcastPickerView& v) {
  BroadcastPickerIntents out;
  note(v.prompt);
  space(6);
  out.start_camera = big_button(ctx, v.camera);
  space(2);
  bool sound = v.camera_sound;
  if (theme::toggle_row(ctx, v.camera_sound_text, sound).changed) out.camera_sound = sound;
  uictx::register_item(ctx, "source_camera_sound");
  space(4);
  out.start_screen = big_button(ctx, v.screen);
  out.open_region = big_button(ctx, v.region);
  out.open_window = big_button(ctx, v.window);
  space(6);
  const bool cancel = ImGui::Button(v.cancel.text.c_str());
  uictx::register_item(ctx, v.cancel.label);
  out.close = cancel || out.start_camera || out.start_screen || out.open_region || out.open_window;
  return out;
}

// ------------------------------------------------------------ window picker

std::optional<std::uint64_t> window_picker_rows(uictx::Context& ctx, const WindowPickerView& v) {
  std::optional<std::uint64_t> chosen;
  if (v.rows.empty()) return chosen;
  ImGui::BeginChild("window_list", ImVec2(kWindowPickerMinWidth, v.list_height), false);
  const ImGuiStyle& style = ImGui::GetStyle();
  for (const auto& r : v.rows) {
    ImGui::PushID(r.label.c_str());
    if (ImGui::Button("##row", ImVec2(kWindowRowWidth, kWindowRowHeight))) chosen = r.handle;
    uictx::register_item(ctx, r.label);
    // The title from the row's left, cut with "…" where the row ends.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 text_min(min.x + style.FramePadding.x, min.y), text_max(max.x - style.FramePadding.x, max.y);
    const float text_h = ImGui::GetFontSize();
    const ImVec2 at(text_min.x, min.y + (kWindowRowHeight - text_h) / 2);
    // Clipped at the row's bottom, not the font size's: a descender ("р")
    // reaches below the font size and would be trimmed.
    uictx::text_ellipsis(ImGui::GetWindowDrawList(), at, text_max.x, max.y, r.text);
    // A title cut short is told whole on hover.
    if (ImGui::IsItemHovered() && (r.whole != r.text || ImGui::CalcTextSize(r.text.c_str()).x > text_max.x - text_min.x))
      ImGui::SetTooltip("%s", r.whole.c_str());
    ImGui::PopID();
  }
  ImGui::EndChild();
  return chosen;
}

WindowPickerIntents draw_window_picker(uictx::Context& ctx, const WindowPickerView& v) {
  WindowPickerIntents out;
  note(v.prompt);
  space(6);
  if (v.empty_text) note(*v.empty_text);
  out.chosen = window_picker_rows(ctx, v);
  space(8);
  bool sound = v.app_sound;
  if (theme::toggle_row(ctx, v.app_sound_text, sound).changed) out.app_sound = sound;
  uictx::register_item(ctx, "window_app_sound");
  theme::hint(ctx, v.app_sound_hint);
  space(4);
  const bool cancel = ImGui::Button("Отмена");
  uictx::register_item(ctx, "window_cancel");
  out.close = cancel || out.chosen.has_value();
  return out;
}

// ------------------------------------------------------------ region selection

BroadcastConfirmIntents region_select_footer(uictx::Context& ctx, const RegionSelectView& v) {
  if (v.size_label) {
    ImGui::AlignTextToFramePadding();
    note(*v.size_label);
    uictx::register_item(ctx, "region_size");
    ImGui::SameLine();
  }
  return broadcast_confirm(ctx, v.confirm);
}

RegionSelectIntents draw_region_select(uictx::Context& ctx, const RegionSelectView& v) {
  RegionSelectIntents out;
  note(v.prompt);
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(v.image.x, 1.0f), std::max(v.image.y, 1.0f));
  ImGui::InvisibleButton("region_frame", size);
  uictx::register_item(ctx, "region_frame");
  const bool active = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(corner.x + size.x, corner.y + size.y);
  if (v.shot)
    dl->AddImage(v.shot->imgui_id(), corner, end, ImVec2(0, 0), ImVec2(1, 1));
  else
    dl->AddRectFilled(corner, end, theme::im(theme::Palette::BG));
  // A drag on the picture: its start where the button went down, the
  // current point where the pointer is, both in screenshot pixels. A click
  // that never becomes a drag leaves the rectangle alone.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const ImGuiIO& io = ImGui::GetIO();
    const uictx::Vec2 at{corner.x, corner.y};
    const ImVec2 down = io.MouseClickedPos[ImGuiMouseButton_Left];
    out.drag_start = shot_point({down.x, down.y}, at, v.scale, v.shot_width, v.shot_height);
    out.drag_current = shot_point({io.MousePos.x, io.MousePos.y}, at, v.scale, v.shot_width, v.shot_height);
  }
  if (v.span) {
    const ImVec2 a(corner.x + v.span->first.x * v.scale, corner.y + v.span->first.y * v.scale);
    const ImVec2 b(corner.x + v.span->second.x * v.scale, corner.y + v.span->second.y * v.scale);
    // The 2 px outline lies inside the rectangle; the fill goes over it.
    dl->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(std::max(a.x + 1, b.x - 1), std::max(a.y + 1, b.y - 1)),
                theme::im(v.outline), 0, 0, 2);
    dl->AddRectFilled(a, b, theme::im(v.fill));
  }
  space(6);
  if (v.refusal) {
    ImGui::PushFont(theme::font(kNoteSize));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::DANGER));
    ImGui::TextUnformatted(v.refusal->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    uictx::register_item(ctx, "region_refusal");
  }
  const BroadcastConfirmIntents answer = region_select_footer(ctx, v);
  // The dialog stays open on a confirmation: the owner closes it once the
  // rectangle is accepted, and shows its refusal here otherwise.
  if (answer.confirm && v.selection) out.confirmed = v.selection;
  if (answer.cancel) out.close = true;
  return out;
}

}  // namespace ui
