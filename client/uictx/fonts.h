#pragma once
// The font atlas shared by every window: a proportional face with Latin and
// Cyrillic, built by the FreeType builder, plus colour emoji. ImGui 1.86's
// FreeType builder leaves the glyphs of a bitmap-only colour font (Noto
// Color Emoji) empty, so the emoji are rasterised here: the font's fixed
// strike, loaded in colour, scaled down into custom glyphs of the atlas and
// marked coloured (drawn untinted). Rebuilding the atlas also means
// recreating the GPU font texture in every window (uiwin does that).

#include <string>
#include <tl/expected.hpp>

struct ImFontAtlas;

namespace uictx {

struct FontError {
  std::string text;
};

struct FontOptions {
  float scale = 1.0f;
  float size_px = 15.0f;  // before scaling
  bool emoji = true;
  std::string emoji_font = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
};

struct FontReport {
  bool face_found = false;  // false: ImGui's built-in face stands in
  int emoji_glyphs = 0;
};

// Clears the atlas, adds the UI face and the emoji and builds it. An error
// only when the atlas cannot be built at all; a missing face or emoji font
// shows in the report.
tl::expected<FontReport, FontError> load_fonts(ImFontAtlas& atlas, const FontOptions& options = {});

}  // namespace uictx
