// The danger confirmation's content.

#include "ui/pieces/confirm_body.h"

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

// Lays out the confirmation from top to bottom at a fixed width and reports the answer through
// `result`. The cell is written only on a button click or when `escape` is set, so in other frames
// it keeps the value the caller put there.
void confirm_dialog_body(uictx::Context& ctx, std::string title, std::string body, std::string_view action_label,
                         std::uint8_t& result, bool escape) {
  // The frame's width is fixed: the content neither narrows nor widens it.
  const ImVec2 at = ImGui::GetCursorPos();
  // A zero-height item claims the full width, then the cursor returns to the start so that the
  // title is drawn there.
  ImGui::Dummy(ImVec2(kConfirmWidth, 0));
  ImGui::SetCursorPos(at);
  ImGui::PushTextWrapPos(at.x + kConfirmWidth);
  ImGui::PushFont(theme::font(17, true));
  ImGui::TextColored(theme::im4(theme::Palette::TEXT), "%s", title.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "confirm_title");
  ImGui::Dummy(ImVec2(1, 6));
  ImGui::PushFont(theme::font(13));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::MUTED));
  ImGui::TextWrapped("%s", body.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  uictx::register_item(ctx, "confirm_body");
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(1, 12));

  if (ImGui::Button("Отмена")) result = kConfirmCancelled;
  uictx::register_item(ctx, "confirm_cancel");
  // The confirming button at the row's right end: danger-red strong text
  // on a transparent fill, no outline, corner radius 6.
  const std::string label = std::string(action_label) + "##confirm_ok";
  ImFont* strong = theme::font(ImGui::GetFontSize(), true);
  if (strong) ImGui::PushFont(strong);
  // Measured with the strong font already pushed and without the "##" suffix, which ImGui does not
  // display. A label 80 wide with padding 8 gives 96, so the button starts 264 from the left edge.
  const float w = ImGui::CalcTextSize(action_label.data(), action_label.data() + action_label.size()).x +
                  2 * ImGui::GetStyle().FramePadding.x;
  ImGui::SameLine(at.x + kConfirmWidth - w);
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::DANGER));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  if (ImGui::Button(label.c_str())) result = kConfirmConfirmed;
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  if (strong) ImGui::PopFont();
  uictx::register_item(ctx, "confirm_ok");
  // Comes after both buttons so that it overrides a click.
  if (escape) result = kConfirmCancelled;
}

}  // namespace ui
