#include "uictx/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_freetype.h"

namespace uictx {

namespace {

// The UI faces (fonts-dejavu-core), Noto as a second choice.
const char* const kRegularFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
const char* const kStrongFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
};
// The system lines of the chat (fonts-dejavu-extra).
const char* const kItalicFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf",
};
const char* const kMonoFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
};

// The icon font's private-use block.
const ImWchar kIconRanges[] = {0xE000, 0xF8FF, 0};

// Variation selector 16 ("show as emoji") follows many emoji, as in "❤️";
// it gets an empty, zero-width glyph so it does not show as a missing one.
constexpr ImWchar kEmojiPresentation = 0xFE0F;

const char* face_tag(FontFace f) {
  switch (f) {
    case FontFace::Strong: return "tal-strong";
    case FontFace::Mono: return "tal-mono";
    case FontFace::Italic: return "tal-italic";
    default: return "tal-regular";
  }
}

std::span<const char* const> face_paths(FontFace f) {
  switch (f) {
    case FontFace::Strong: return kStrongFaces;
    case FontFace::Mono: return kMonoFaces;
    case FontFace::Italic: return kItalicFaces;
    default: return kRegularFaces;
  }
}

// Latin, Latin-1, Cyrillic with its supplement, general punctuation, letter-
// like symbols, arrows and geometric shapes (the unread dot ●).
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x21FF, 0x25A0, 0x25FF, 0};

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

struct EmojiCell {
  ImFont* font = nullptr;
  int rect = 0;
  int px = 0;
};
struct PendingEmoji {
  ImWchar cp = 0;
  FT_UInt glyph = 0;
  std::vector<EmojiCell> cells;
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

// Glyph ranges of the listed icons. ImGui keeps a pointer to the ranges of
// each font it adds, so they live as long as the program (one entry per
// distinct list: in practice one).
const ImWchar* icon_ranges(const std::vector<std::uint32_t>& code_points) {
  if (code_points.empty()) return kIconRanges;
  static std::map<std::vector<std::uint32_t>, std::vector<ImWchar>> lists;
  auto& r = lists[code_points];
  if (r.empty()) {
    for (std::uint32_t cp : code_points)
      if (cp >= kIconRanges[0] && cp <= kIconRanges[1]) {
        r.push_back(static_cast<ImWchar>(cp));
        r.push_back(static_cast<ImWchar>(cp));
      }
    r.push_back(0);
  }
  return r.size() > 1 ? r.data() : kIconRanges;
}

// ImGui copies the bytes of a font it does not own into the atlas; the font
// just added is pointed back at the one copy `data` (owned by the atlas
// through another font, or static bytes of the program) instead.
void borrow_font_bytes(ImFontAtlas& atlas, void* data) {
  ImFontConfig& c = atlas.ConfigData.back();
  if (c.FontData != data) {
    IM_FREE(c.FontData);
    c.FontData = data;
  }
  c.FontDataOwnedByAtlas = false;
}

}  // namespace

bool acceptable_emoji_font(std::span<const std::uint8_t> head, std::uintmax_t file_size) {
  return file_size >= 4096 && head.size() >= 4 && head[0] == 0x00 && head[1] == 0x01 && head[2] == 0x00 &&
         head[3] == 0x00;
}

tl::expected<FontReport, FontError> load_fonts(ImFontAtlas& atlas, const FontOptions& o) {
  FontReport report;
  atlas.Clear();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor;
  // The texture as tall as the packed glyphs, not the next power of two
  // (OpenGL 3 takes any size): rounded up, most of a 32 MiB texture was
  // empty.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const auto icons = icon_font_data();
  std::vector<FontSize> sizes = o.sizes;
  if (sizes.empty()) sizes.push_back(FontSize{});

  std::vector<ImFont*> fonts;
  std::vector<float> font_px;  // ImFont::FontSize is only set by Build
  // One copy of each face file serves all its sizes: the atlas owns (and
  // frees) the first font's bytes, the other sizes borrow them (see
  // borrow_font_bytes).
  std::map<std::string, std::pair<void*, int>> face_bytes;
  // Per font: its size when the icons were merged into it, else -1; and the
  // (font, font whose icon glyphs it borrows) pairs.
  std::vector<float> font_size_px;
  std::vector<std::pair<std::size_t, std::size_t>> borrowed_icons;
  for (const FontSize& fs : sizes) {
    const float size = fs.size * o.scale;
    ImFont* font = nullptr;
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", face_tag(fs.face), static_cast<double>(fs.size));
    for (const char* path : face_paths(fs.face)) {
      auto known = face_bytes.find(path);
      if (known == face_bytes.end()) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        std::size_t n = 0;
        void* data = ImFileLoadToMemory(path, "rb", &n, 0);
        if (!data || n == 0 || n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
          if (data) IM_FREE(data);
          continue;
        }
        cfg.FontDataOwnedByAtlas = true;
        known = face_bytes.emplace(path, std::pair<void*, int>{data, static_cast<int>(n)}).first;
      } else {
        cfg.FontDataOwnedByAtlas = false;
      }
      if ((font = atlas.AddFontFromMemoryTTF(known->second.first, known->second.second, size, &cfg, kTextRanges))) {
        if (!cfg.FontDataOwnedByAtlas) borrow_font_bytes(atlas, known->second.first);
        if (&fs == &sizes.front()) report.face_found = true;
        break;
      }
    }
    if (!font) {
      cfg.SizePixels = size;
      font = atlas.AddFontDefault(&cfg);
    }
    // The icons are rasterised once per size: a later font of a size seen
    // before (another weight, the mono face) gets the first one's glyphs.
    const auto icons_of = std::find(font_size_px.begin(), font_size_px.end(), size);
    if (icons_of != font_size_px.end()) {
      borrowed_icons.emplace_back(fonts.size(), static_cast<std::size_t>(icons_of - font_size_px.begin()));
    } else if (o.icons && !icons.empty()) {
      ImFontConfig ic;
      ic.MergeMode = true;
      ic.OversampleH = 1;
      ic.FontDataOwnedByAtlas = false;  // static bytes of the program
      ic.GlyphOffset = ImVec2(0, size * 0.12f);  // the icons sit on the text's baseline
      std::snprintf(ic.Name, sizeof ic.Name, "phosphor");
      if (atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(icons.data()), static_cast<int>(icons.size()), size,
                                     &ic, icon_ranges(o.icon_code_points))) {
        borrow_font_bytes(atlas, const_cast<std::uint8_t*>(icons.data()));
        report.icons = true;
      }
    }
    fonts.push_back(font);
    font_px.push_back(size);
    font_size_px.push_back(o.icons && !icons.empty() && icons_of == font_size_px.end() ? size : -1.0f);
  }

  FtLibrary ft;
  std::vector<PendingEmoji> pending;
  std::error_code ec;
  bool emoji_ok = false;
  if (o.emoji && std::filesystem::exists(o.emoji_font, ec)) {
    std::uint8_t head[4] = {};
    if (std::FILE* f = std::fopen(o.emoji_font.c_str(), "rb")) {
      const std::size_t n = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
      const auto file_size = std::filesystem::file_size(o.emoji_font, ec);
      emoji_ok = !ec && acceptable_emoji_font(std::span<const std::uint8_t>(head, n), file_size);
    }
  }
  if (emoji_ok && FT_Init_FreeType(&ft.lib) == 0 && FT_New_Face(ft.lib, o.emoji_font.c_str(), 0, &ft.face) == 0 &&
      ft.face->num_fixed_sizes > 0 && FT_Select_Size(ft.face, 0) == 0) {
    for (const auto& range : kEmojiRanges)
      for (ImWchar cp = range[0]; cp <= range[1]; ++cp) {
        const FT_UInt gi = FT_Get_Char_Index(ft.face, cp);
        if (gi == 0) continue;
        PendingEmoji p{cp, gi, {}};
        // One cell per pixel size: fonts of equal size (the weights, the
        // mono face) show the same picture, so the later ones get a glyph
        // on the first one's cell after the build.
        for (std::size_t k = 0; k < fonts.size(); ++k) {
          ImFont* font = fonts[k];
          const int px = std::max(1, static_cast<int>(std::lround(font_px[k])));
          const auto first = std::find_if(p.cells.begin(), p.cells.end(), [&](const EmojiCell& c) { return c.px == px; });
          const int rect = first != p.cells.end()
                               ? first->rect
                               : atlas.AddCustomRectFontGlyph(font, cp, px, px, static_cast<float>(px) + 1.0f, ImVec2(0, 0));
          p.cells.push_back(EmojiCell{font, rect, px});
        }
        pending.push_back(std::move(p));
      }
    // The selector's 1 x 1 cell stays transparent: nothing is drawn into it.
    for (ImFont* font : fonts) atlas.AddCustomRectFontGlyph(font, kEmojiPresentation, 1, 1, 0.0f, ImVec2(0, 0));
  }
  if (!atlas.Build()) return tl::unexpected(FontError{"the font atlas could not be built"});
  for (const auto& [to, from] : borrowed_icons) {
    // The same pictures, placed on the borrowing font's own baseline.
    const float dy = IM_ROUND(fonts[to]->Ascent) - IM_ROUND(fonts[from]->Ascent);
    for (const ImFontGlyph& g : fonts[from]->Glyphs)
      if (g.Codepoint >= kIconRanges[0] && g.Codepoint <= kIconRanges[1])
        fonts[to]->AddGlyph(nullptr, static_cast<ImWchar>(g.Codepoint), g.X0, g.Y0 + dy, g.X1, g.Y1 + dy, g.U0, g.V0, g.U1,
                            g.V1, g.AdvanceX);
    fonts[to]->BuildLookupTable();
  }
  if (pending.empty()) return report;

  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tw, &th);
  // The glyphs of the fonts that share another font's cells.
  std::vector<ImFont*> sharing;
  for (const auto& e : pending)
    for (const EmojiCell& c : e.cells) {
      const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(c.rect);
      if (r->Font == c.font || !r->IsPacked()) continue;
      ImVec2 uv0, uv1;
      atlas.CalcCustomRectUV(r, &uv0, &uv1);
      c.font->AddGlyph(nullptr, e.cp, r->GlyphOffset.x, r->GlyphOffset.y, r->GlyphOffset.x + r->Width,
                       r->GlyphOffset.y + r->Height, uv0.x, uv0.y, uv1.x, uv1.y, r->GlyphAdvanceX);
      if (std::find(sharing.begin(), sharing.end(), c.font) == sharing.end()) sharing.push_back(c.font);
    }
  for (ImFont* f : sharing) f->BuildLookupTable();
  for (const auto& e : pending) {
    // One decode of the colour strike per emoji serves every size.
    if (FT_Load_Glyph(ft.face, e.glyph, FT_LOAD_COLOR) != 0) continue;
    const FT_Bitmap& bm = ft.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA) continue;
    for (const EmojiCell& c : e.cells) {
      const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(c.rect);
      if (!r->IsPacked()) continue;
      if (r->Font == c.font) blit_scaled(bm, pixels + (static_cast<std::ptrdiff_t>(r->Y) * tw + r->X) * 4, tw * 4, c.px);
      if (ImFontGlyph* g = const_cast<ImFontGlyph*>(c.font->FindGlyphNoFallback(e.cp))) {
        g->Colored = 1;
        if (c.font == fonts.front()) ++report.emoji_glyphs;
      }
    }
  }
  return report;
}

ImFont* find_font(const ImFontAtlas& atlas, FontFace face, float size) {
  if (atlas.Fonts.empty()) return nullptr;
  const std::string_view tag = face_tag(face);
  ImFont* best = nullptr;
  float best_size = 0;
  for (ImFont* f : atlas.Fonts) {
    if (!f->ConfigData) continue;
    const std::string_view name = f->ConfigData->Name;
    if (name.size() <= tag.size() || name.substr(0, tag.size()) != tag || name[tag.size()] != ' ') continue;
    const float s = std::strtof(f->ConfigData->Name + tag.size() + 1, nullptr);
    const float d = std::abs(s - size), bd = std::abs(best_size - size);
    if (!best || d < bd || (d == bd && s > best_size)) {
      best = f;
      best_size = s;
    }
  }
  return best ? best : atlas.Fonts[0];
}

}  // namespace uictx
