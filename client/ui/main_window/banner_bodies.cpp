// The banner stack's bodies: the top banner, the "ещё N" hint, the
// application notice with "Скрыть", the update line, the push-to-talk bar.

#include "imgui.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/glyph.h"
#include "ui/main_window/screen_bodies.h"
#include "ui/pieces/pinned_update.h"

namespace ui {

// Draws nothing when the view is not shown, so the caller need not test it. The restart button
// yields a command only in the frame it is pressed, and that command is queued in the intents for
// the caller to send.
void draw_update_notice(uictx::Context& ctx, const UpdateNoticeView& v, MainWindowIntents& out) {
  if (!v.shown) return;
  const theme::Colour c = v.tone == UpdateTone::Danger  ? theme::Palette::DANGER
                          : v.tone == UpdateTone::Light ? theme::lighten(theme::accent())
                                                        : theme::accent();
  ImGui::TextColored(theme::im4(c), "%s", v.text.c_str());
  uictx::register_item(ctx, "update_notice");
  if (v.install_button) {
    ImGui::SameLine();
    if (auto c = update_restart_button(ctx, "update_install")) out.commands.push_back(std::move(*c));
  }
}

void draw_notice_banner(uictx::Context& ctx, const std::string& text, MainWindowIntents& out) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // A child without a border ignores WindowPadding unless the flag asks for it. The height is one
  // text line plus 14: the 6 of padding above and below, and 2 to spare.
  ImGui::BeginChild("app_notice", ImVec2(0, line + 14), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::TextColored(theme::im4(theme::Palette::WARN), "%s", glyph(theme::icon::WARNING.cp).c_str());
  ImGui::SameLine();
  ImGui::TextUnformatted(text.c_str());
  uictx::register_item(ctx, "notice_text");
  ImGui::SameLine();
  // The click is only reported through notice_dismissed; the text is not touched here. The part
  // after "##" gives the button its own ID without being shown.
  if (ImGui::SmallButton((glyph(theme::icon::X.cp) + "##notice_hide").c_str())) out.notice_dismissed = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kNoticeHideTooltip);
  uictx::register_item(ctx, "notice_hide");
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void draw_banner_stack(uictx::Context& ctx, const BannerStackView& v, MainWindowIntents& out) {
  ImGui::Dummy(ImVec2(1, 4));
  // One notice at most is drawn per frame, the one chosen by decide_banner_stack. An update line
  // that lost the first place is therefore not drawn at all, although v.update is filled, and
  // counts only in the hint below.
  switch (v.top) {
    case TopBanner::ChannelReturn: draw_channel_return_notice(ctx, v.channel_return); break;
    case TopBanner::Notice: draw_notice_banner(ctx, v.notice_text, out); break;
    case TopBanner::Update: draw_update_notice(ctx, v.update, out); break;
    case TopBanner::None: break;
  }
  if (!v.more_hint.empty()) {
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", v.more_hint.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kMoreNoticesTooltip);
    uictx::register_item(ctx, "more_notices");
  }
  ImGui::Dummy(ImVec2(1, 4));
}

}  // namespace ui
