/*
 * Builds the framed line as plain text first, then draws it through a "%s" format, so a percent
 * sign in a message stays literal.
 */
#include "ui/pieces/system_line.h"

#include "imgui.h"
#include "theme/theme.h"

namespace ui {

std::string chat_system_line_text(std::string_view text) { return "— " + std::string(text) + " —"; }

void chat_system_line(uictx::Context&, std::string_view text) {
  const std::string line = chat_system_line_text(text);
  ImGui::PushFont(theme::italic_font(13));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", line.c_str());
  ImGui::PopFont();
}

}  // namespace ui
