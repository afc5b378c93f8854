// The copy toast's and the stream-sound chip's areas.

#include "ui/main_window/toast_area.h"

#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/common/memory_keys.h"
#include "ui/main_window/auto_copy.h"

namespace ui {

// Only an absent text gets the default; an empty string given stays empty.
std::string copy_toast_label(const std::optional<std::string>& text) {
  return std::string(theme::icon::CHECK.utf8) + "  " + text.value_or(std::string(kDefaultCopyToastText));
}

void copy_toast(uictx::Context& ctx, const std::string& label) {
  // The font may be null; then the current one serves, and the pop below is skipped by the same
  // test.
  ImFont* f = theme::font(13);
  if (f) ImGui::PushFont(f);
  // Passed through "%s" so that a percent sign in the label is not read as a format.
  ImGui::TextColored(theme::im4(theme::Palette::TEXT), "%s", label.c_str());
  if (f) ImGui::PopFont();
  uictx::register_item(ctx, "copy_toast");
}

void show_toast_area(uictx::Context& ctx, const std::string& label) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (0.5, 1) pins the middle of the bottom edge, so a taller toast grows upwards.
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y - kCopyToastLift), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::im4(theme::Palette::RAISED));
  ImGui::Begin("copy_toast", nullptr, kToastAreaFlags);
  copy_toast(ctx, label);
  ImGui::End();
  // One colour and three style variables were pushed before Begin, which reads them; the pops must
  // match that count.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace ui
