#pragma once
// Small drawing helpers the chat column's files share. GUI thread.

#include <string_view>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"

namespace ui::chat_draw {

// Pushes the font of `size` points (strong: bold) while alive, when the
// atlas has one.
class FontScope {
 public:
  FontScope(float size, bool strong = false) : font_(theme::font(size, strong)) {
    if (font_) ImGui::PushFont(font_);
  }
  ~FontScope() {
    if (font_) ImGui::PopFont();
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  ImFont* font_;
};

inline void text(std::string_view t, theme::Colour c) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im(c));
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopStyleColor();
}

// UTF-8 of a code point (the icon glyphs).
std::string glyph(char32_t cp);

}  // namespace ui::chat_draw
