#include "uictx/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "imgui.h"
#include "imgui_freetype.h"

namespace uictx {

namespace {

const char* const kFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};

// Latin, Latin-1, Cyrillic with its supplement, general punctuation, letter-
// like symbols and arrows.
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x21FF, 0};

// The emoji blocks people type; code points the font lacks are skipped.
const ImWchar kEmojiRanges[][2] = {
    {0x2600, 0x27BF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

struct FtLibrary {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~FtLibrary() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

struct PendingEmoji {
  int rect = 0;
  ImWchar cp = 0;
  FT_UInt glyph = 0;
};

// Box-filters a premultiplied BGRA bitmap into a px x px cell (aspect kept,
// centred) and writes it as straight RGBA: averaging happens on
// premultiplied values, so transparent edges do not darken the colour.
void blit_scaled(const FT_Bitmap& bm, unsigned char* dst, int dst_stride, int px) {
  const int bw = static_cast<int>(bm.width), bh = static_cast<int>(bm.rows);
  if (bw <= 0 || bh <= 0) return;
  const float k = static_cast<float>(std::max(bw, bh)) / static_cast<float>(px);
  const int ow = std::max(1, static_cast<int>(std::lround(bw / k)));
  const int oh = std::max(1, static_cast<int>(std::lround(bh / k)));
  const int ox = (px - ow) / 2, oy = (px - oh) / 2;
  for (int y = 0; y < oh; ++y) {
    const int sy0 = static_cast<int>(y * k), sy1 = std::min(bh, std::max(sy0 + 1, static_cast<int>((y + 1) * k)));
    for (int x = 0; x < ow; ++x) {
      const int sx0 = static_cast<int>(x * k), sx1 = std::min(bw, std::max(sx0 + 1, static_cast<int>((x + 1) * k)));
      float b = 0, g = 0, r = 0, a = 0;
      int n = 0;
      for (int sy = sy0; sy < sy1; ++sy) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
        for (int sx = sx0; sx < sx1; ++sx, ++n) {
          b += row[sx * 4 + 0];
          g += row[sx * 4 + 1];
          r += row[sx * 4 + 2];
          a += row[sx * 4 + 3];
        }
      }
      unsigned char* d = dst + static_cast<std::ptrdiff_t>(oy + y) * dst_stride + (ox + x) * 4;
      if (n == 0 || a <= 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      auto un = [&](float c) { return static_cast<unsigned char>(std::clamp(std::lround(c * 255.0f / a), 0l, 255l)); };
      d[0] = un(r);
      d[1] = un(g);
      d[2] = un(b);
      d[3] = static_cast<unsigned char>(std::lround(a / static_cast<float>(n)));
    }
  }
}

}  // namespace

tl::expected<FontReport, FontError> load_fonts(ImFontAtlas& atlas, const FontOptions& o) {
  FontReport report;
  atlas.Clear();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  const float size = o.size_px * o.scale;
  ImFont* font = nullptr;
  for (const char* path : kFaces) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    if ((font = atlas.AddFontFromFileTTF(path, size, &cfg, kTextRanges))) {
      report.face_found = true;
      break;
    }
  }
  if (!font) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    font = atlas.AddFontDefault(&cfg);
  }

  FtLibrary ft;
  std::vector<PendingEmoji> pending;
  const int px = std::max(1, static_cast<int>(std::lround(size)));
  std::error_code ec;
  if (o.emoji && std::filesystem::exists(o.emoji_font, ec) && FT_Init_FreeType(&ft.lib) == 0 &&
      FT_New_Face(ft.lib, o.emoji_font.c_str(), 0, &ft.face) == 0 && ft.face->num_fixed_sizes > 0 &&
      FT_Select_Size(ft.face, 0) == 0) {
    for (const auto& range : kEmojiRanges)
      for (ImWchar cp = range[0]; cp <= range[1]; ++cp) {
        const FT_UInt gi = FT_Get_Char_Index(ft.face, cp);
        if (gi == 0) continue;
        const int rect = atlas.AddCustomRectFontGlyph(font, cp, px, px, static_cast<float>(px) + 1.0f, ImVec2(0, 0));
        pending.push_back(PendingEmoji{rect, cp, gi});
      }
  }
  if (!atlas.Build()) return tl::unexpected(FontError{"the font atlas could not be built"});
  if (pending.empty()) return report;

  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tw, &th);
  for (const auto& e : pending) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(e.rect);
    if (!r->IsPacked()) continue;
    if (FT_Load_Glyph(ft.face, e.glyph, FT_LOAD_COLOR) != 0) continue;
    const FT_Bitmap& bm = ft.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA) continue;
    blit_scaled(bm, pixels + (static_cast<std::ptrdiff_t>(r->Y) * tw + r->X) * 4, tw * 4, px);
    if (ImFontGlyph* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(e.cp))) g->Colored = 1;
    ++report.emoji_glyphs;
  }
  return report;
}

}  // namespace uictx
