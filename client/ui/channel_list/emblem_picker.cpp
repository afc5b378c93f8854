// The emblem picker and editor buttons.

#include "ui/channel_list/emblem_picker.h"

#include <string>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"

namespace ui {

namespace ic = theme::icon;
using theme::Palette;

// Draws the emblem controls of the create form and the edit form and hands clicks back as intents
// for the caller to act on. Both forms start with the same pick button, which is greyed out with
// changed text while a pick runs. No state is kept here, so the caller passes the flags anew on
// each draw.
std::string emblem_button_text(std::string_view label, bool busy) {
  return (busy ? std::string("…") : std::string(ic::IMAGE.utf8)) + "  " + std::string(label);
}

namespace {

// A button that does nothing while a pick runs (a second chooser would
// only stack on the first).
bool pick_button(uictx::Context& ctx, std::string_view label, bool busy, const char* item) {
  // ImGui derives the button's id from this text, so the id changes when `busy` flips; the
  // registered item name stays the same.
  const std::string text = emblem_button_text(label, busy);
  ImGui::BeginDisabled(busy);
  const bool clicked = ImGui::Button(text.c_str());
  // Unconditional, since BeginDisabled(false) also pushes an entry that must be popped.
  ImGui::EndDisabled();
  uictx::register_item(ctx, item);
  return clicked && !busy;
}

}  // namespace

EmblemPickerIntents draw_emblem_picker(uictx::Context& ctx, bool chosen, bool busy) {
  EmblemPickerIntents out;
  out.pick = pick_button(ctx, "Эмблема канала", busy, "emblem_pick");
  // Done before the branch, so the hint and the check mark both start on the button's line, and
  // the hint's width test measures what is left of it.
  ImGui::SameLine();
  if (!chosen) {
    constexpr const char* hint = "PNG/JPG/GIF · любое фото само ужмётся · необязательно";
    ImGui::PushFont(theme::font(11));
    // Beside the button when it fits there, else on its own lines below it,
    // wrapped at the window's edge.
    if (ImGui::CalcTextSize(hint).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::MUTED));
    ImGui::TextUnformatted(hint);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    uictx::register_item(ctx, "emblem_hint");
    // Leaves before the cross is drawn, so `clear` can be set only when an emblem is chosen.
    return out;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::ONLINE));
  ImGui::TextUnformatted((std::string(ic::CHECK.utf8) + " выбрана").c_str());
  ImGui::PopStyleColor();
  uictx::register_item(ctx, "emblem_chosen");
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::DANGER));
  if (ImGui::Button(std::string(ic::X.utf8).c_str())) out.clear = true;
  ImGui::PopStyleColor();
  uictx::register_item(ctx, "emblem_clear");
  return out;
}

EmblemEditorIntents draw_channel_emblem_editor(uictx::Context& ctx, std::uint32_t channel_id, bool has_emblem,
                                               bool busy) {
  EmblemEditorIntents out;
  out.pick = pick_button(ctx, "Загрузить / сменить", busy, "emblem_upload");
  if (has_emblem) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::DANGER));
    const bool clicked = ImGui::Button((std::string(ic::TRASH.utf8) + "  Убрать").c_str());
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "emblem_remove");
    // The command names the channel itself; without a click the optional stays empty and there is
    // nothing to send.
    if (clicked) out.remove = net::cmd::RemoveChannelEmblem{channel_id};
  }
  return out;
}

}  // namespace ui
