// The channel side panel (its list, ui/channel_list) and the narrow
// layout's header with its two toggles.

#include <iterator>

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme_icons/theme_icons.h"
#include "ui/main_window/screen_bodies.h"
#include "uictx/panel.h"

namespace ui {

namespace {
constexpr float kVoiceBarFootMargin = 4;
}  // namespace

void draw_narrow_header(uictx::Context& ctx, const MainWindowView& v, MainWindowIntents& out) {
  namespace ic = theme::icon;
  using theme::Palette;
  ImGui::Dummy(ImVec2(1, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(Palette::RAISED));
  // In the narrow layout a panel is drawn exactly while it is open.
  const bool channels_open = v.frame.narrow && v.frame.channels_panel;
  const bool members_open = v.frame.narrow && v.frame.members_column;
  ImGui::PushFont(theme::font(17));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(channels_open ? theme::accent() : Palette::TEXT));
  if (ImGui::Button(std::string(ic::LIST.utf8).c_str())) out.toggle_narrow_channels = true;
  ImGui::PopStyleColor();
  ImGui::PopFont();
  uictx::register_item(ctx, "narrow_channels");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Каналы");
  ImGui::SameLine();
  const std::string members = std::string(ic::USERS.utf8) + " " + std::to_string(v.member_count);
  ImGui::PushFont(theme::font(13));
  const float members_w = ImGui::CalcTextSize(members.c_str()).x + 16;
  ImGui::PopFont();
  {
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x - members_w - ImGui::GetStyle().ItemSpacing.x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 26));
    ImFont* f = theme::font(15, true);
    const ImVec2 sz = f->CalcTextSizeA(15, FLT_MAX, 0, "ЛАДАКС");
    ImGui::GetWindowDrawList()->AddText(f, 15, ImVec2(at.x, at.y + (26 - sz.y) / 2), theme::im(theme::accent()),
                                        "ЛАДАКС");
  }
  ImGui::SameLine();
  ImGui::PushFont(theme::font(13));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(members_open ? theme::accent() : Palette::TEXT));
  if (ImGui::Button(members.c_str())) out.toggle_narrow_members = true;
  ImGui::PopStyleColor();
  ImGui::PopFont();
  uictx::register_item(ctx, "narrow_members");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.people_title.c_str());
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(1, 4));
  // Narrow, the voice bar sits under the header: the channel column that
  // carries it at its foot is only drawn while it is open.
  out.voice_bar = draw_voice_bar_frame(ctx, v.voice_bar);
  ImGui::Dummy(ImVec2(1, 4));
}

void draw_channels_side_panel(uictx::Context& ctx, const MainWindowView& v, const MainWindowParts& parts, MainWindowIntents& out) {
  // The rows' pictures come from the same caches as the header's emblem
  // (one emblem map serves both).
  RowPictures pictures;
  pictures.emblems = v.header_pictures.emblems;
  pictures.theme_icons = v.header_pictures.theme_icons;
  // The voice bar at the column's foot (narrow, it sits under the header
  // instead), the list in what is left above it.
  const float foot_h =
      v.frame.narrow ? 0.0f
                     : voice_bar_frame_height(ImGui::GetContentRegionAvail().x - 2 * kVoiceBarFootMargin) +
                           2 * kVoiceBarFootMargin;
  if (foot_h > 0) {
    uictx::Panel foot("voice_bar_foot", uictx::PanelSide::Bottom, uictx::PanelSizing::fixed(foot_h), 0, false,
                      ImVec4(kVoiceBarFootMargin, kVoiceBarFootMargin, kVoiceBarFootMargin, kVoiceBarFootMargin));
    out.voice_bar = draw_voice_bar_frame(ctx, v.voice_bar);
  }
  // No padding of its own: the list keeps the column's margins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  uictx::Panel above("channel_list_area", uictx::PanelSide::Top,
                     std::max(0.0f, ImGui::GetContentRegionAvail().y - foot_h));
  ImGui::PopStyleVar();
  out.channel_list = draw_channel_list(ctx, v.channel_list, parts.channel_list, &pictures);
  auto& cmds = out.channel_list.commands;
  out.commands.insert(out.commands.end(), std::make_move_iterator(cmds.begin()), std::make_move_iterator(cmds.end()));
  cmds.clear();
}

}  // namespace ui
