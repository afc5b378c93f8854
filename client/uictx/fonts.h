#pragma once
// The font atlas shared by every window: a proportional face with Latin and
// Cyrillic, built by the FreeType builder, in the handful of sizes and
// weights the screens use; the Phosphor icon font (regular weight, carried
// in the program) merged into each of them so its private-use code points
// draw icons inside ordinary texts; and colour emoji as the last fallback.
// ImGui 1.86's FreeType builder leaves the glyphs of a bitmap-only colour
// font (Noto Color Emoji) empty, so the emoji are rasterised here: the
// font's fixed strike, loaded in colour, scaled down into an RGBA sheet of
// their own (EmojiSheet) and added to each font as coloured glyphs (drawn
// untinted). The atlas itself then holds only one-channel coverage (text and
// icons) and is uploaded as a one-channel texture: a quarter of the RGBA
// one. Rebuilding the atlas also means uploading both textures again
// (WindowHost::reload_fonts does).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

struct ImFontAtlas;
struct ImFont;

namespace uictx {

struct FontError {
  std::string text;
};

enum class FontFace { Regular, Strong, Mono, Italic };

struct FontSize {
  FontFace face = FontFace::Regular;
  float size = 15.0f;  // points, before scaling
};

// The sizes the theme's text styles and widgets draw at. The first one is the
// atlas's first font, ImGui's default (body text).
inline const std::vector<FontSize>& theme_font_sizes() {
  static const std::vector<FontSize> sizes{
      {FontFace::Regular, 15}, {FontFace::Regular, 11}, {FontFace::Regular, 12}, {FontFace::Regular, 13},
      {FontFace::Regular, 16}, {FontFace::Regular, 22}, {FontFace::Strong, 11},  {FontFace::Strong, 13},
      {FontFace::Strong, 15},  {FontFace::Strong, 22},  {FontFace::Mono, 13},
      {FontFace::Italic, 13},  // the chat's system lines
  };
  return sizes;
}

struct FontOptions {
  float scale = 1.0f;
  std::vector<FontSize> sizes = theme_font_sizes();
  bool icons = true;  // merge the bundled Phosphor font
  // The icons to rasterise, code points of the font's private-use block;
  // empty: all of them (some 1,500 a size, most of which nothing draws).
  std::vector<std::uint32_t> icon_code_points;
  bool emoji = true;
  std::string emoji_font = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
};

// The colour emoji's pictures, one cell per emoji and pixel size. An emoji
// glyph's U coordinates are its cell's in this sheet plus kEmojiSheetU, so
// its quads are told from the atlas's own (U in [0, 1]) in the draw data
// (uictx/emoji_draws.h sends them to the sheet's texture).
inline constexpr float kEmojiSheetU = 2.0f;
struct EmojiSheet {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight RGBA rows; freed once uploaded
  std::uintptr_t texture = 0;      // the renderer's texture of it; 0: none
};

struct FontReport {
  bool face_found = false;  // false: ImGui's built-in face stands in
  bool icons = false;       // the icon font was merged
  int emoji_glyphs = 0;     // coloured glyphs of the first font
  EmojiSheet emoji;         // empty without emoji
};

// Clears the atlas, adds the faces (each with icons and emoji) and builds it
// (one-channel pixels: GetTexDataAsAlpha8).
// An error only when the atlas cannot be built at all; a missing face or
// emoji font shows in the report.
tl::expected<FontReport, FontError> load_fonts(ImFontAtlas& atlas, const FontOptions& options = {});

// The font of `face` loaded by load_fonts whose size is nearest to `size`
// points (the larger one on a tie, so scaled-down glyphs stay crisp); the
// atlas's first font when none of that face was loaded. Null for an empty
// atlas.
ImFont* find_font(const ImFontAtlas& atlas, FontFace face, float size);

// Whether a glyph's picture is in the emoji sheet rather than the atlas.
bool in_emoji_sheet(float u0);

// The bundled Phosphor icon font, regular weight (TrueType bytes).
std::span<const std::uint8_t> icon_font_data();

// Emoji acceptance rule for a colour-emoji font file's bytes: at least 4,096
// bytes that begin 00 01 00 00 (TrueType outlines with the colour tables).
bool acceptable_emoji_font(std::span<const std::uint8_t> head, std::uintmax_t file_size);

}  // namespace uictx
