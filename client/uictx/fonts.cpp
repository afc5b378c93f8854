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
// like symbols, arrows, the approximation sign (the voice delay readout), the
// less- and greater-or-equal signs (the profile photo hint),
// geometric shapes (the unread dot ●) and the stars (0x2605 is also a
// commander's mark on the overlay tiles).
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x21FF, 0x2248, 0x2248, 0x2264, 0x2265, 0x25A0, 0x25FF, 0x2605, 0x2606, 0};

// The emoji blocks people type; code points the font lacks are skipped.
const ImWchar kEmojiRanges[][2] = {
    {0x2300, 0x23FF}, {0x2600, 0x27BF}, {0x2B00, 0x2BFF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

struct FtLibrary {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~FtLibrary() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// An emoji's cell in the sheet for one pixel size; the fonts of that size
// all point at it.
struct EmojiCell {
  int px = 0;
  int x = 0, y = 0;
};
struct PendingEmoji {
  ImWchar cp = 0;
  FT_UInt glyph = 0;
  std::vector<EmojiCell> cells;  // one per distinct pixel size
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

// The cell an emoji of `px` pixels is drawn from: the small text sizes share
// two cells (the linear filter scales a 13 or 16 pixel picture down by at
// most a sixth, which does not show at these sizes), larger ones have their
// own. The same rule whatever else the atlas holds.
int emoji_cell_px(int px) { return px <= 13 ? std::max(px, 13) : px <= 16 ? 16 : px; }

// Glyph ranges of the listed icons. ImGui keeps a pointer to the ranges of
// each font it adds, so they live as long as the program (one entry per
// distinct list: in practice one).
const ImWchar* icon_ranges(const std::vector<std::uint32_t>& code_points) {
  if (code_points.empty()) return kIconRanges;
  // Kept: a cache of values fixed by their key, and ImGui holds pointers into it.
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

// Once built, the atlas never reads the face files again (only load_fonts
// rebuilds it, from the files): the copies it owns, some 2.5 MiB, go. The
// configs themselves stay, find_font reads their names.
void release_face_bytes(ImFontAtlas& atlas) {
  for (ImFontConfig& c : atlas.ConfigData) {
    if (c.FontData && c.FontDataOwnedByAtlas) IM_FREE(c.FontData);
    c.FontData = nullptr;
    c.FontDataSize = 0;
    c.FontDataOwnedByAtlas = false;
  }
}

}  // namespace

bool acceptable_emoji_font(std::span<const std::uint8_t> head, std::uintmax_t file_size) {
  return file_size >= 4096 && head.size() >= 4 && head[0] == 0x00 && head[1] == 0x01 && head[2] == 0x00 &&
         head[3] == 0x00;
}

tl::expected<FontReport, FontError> load_fonts(ImFontAtlas& atlas, const FontOptions& o) {
  FontReport report;
  atlas.Clear();
  // Text and icons are coverage only: the builder writes one channel (the
  // colour emoji go to a sheet of their own below).
  atlas.FontBuilderFlags = 0;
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
  // The distinct cell sizes, in the fonts' order: one cell per emoji each.
  std::vector<int> cell_px;
  for (float px : font_px) {
    const int p = emoji_cell_px(std::max(1, static_cast<int>(std::lround(px))));
    if (std::find(cell_px.begin(), cell_px.end(), p) == cell_px.end()) cell_px.push_back(p);
  }
  if (emoji_ok && FT_Init_FreeType(&ft.lib) == 0 && FT_New_Face(ft.lib, o.emoji_font.c_str(), 0, &ft.face) == 0 &&
      ft.face->num_fixed_sizes > 0 && FT_Select_Size(ft.face, 0) == 0) {
    for (const auto& range : kEmojiRanges)
      for (ImWchar cp = range[0]; cp <= range[1]; ++cp)
        if (const FT_UInt gi = FT_Get_Char_Index(ft.face, cp)) pending.push_back(PendingEmoji{cp, gi, {}});
  }
  const bool built = atlas.Build();
  release_face_bytes(atlas);
  if (!built) return tl::unexpected(FontError{"the font atlas could not be built"});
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

  // The sheet: for each pixel size, rows of cells one pixel apart (so the
  // linear filter never reaches a neighbour's texels).
  constexpr int kSheetWidth = 1024, kPad = 1;
  EmojiSheet& sheet = report.emoji;
  sheet.width = kSheetWidth;
  int y = 0;
  for (int px : cell_px) {
    const int per_row = std::max(1, (kSheetWidth - kPad) / (px + kPad));
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const int col = static_cast<int>(i) % per_row, row = static_cast<int>(i) / per_row;
      pending[i].cells.push_back(EmojiCell{px, kPad + col * (px + kPad), y + kPad + row * (px + kPad)});
    }
    y += kPad + static_cast<int>((pending.size() + per_row - 1) / per_row) * (px + kPad);
  }
  sheet.height = y + kPad;
  sheet.rgba.assign(static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height) * 4, 0);
  const float sw = static_cast<float>(sheet.width), sh = static_cast<float>(sheet.height);
  std::vector<bool> has_emoji(fonts.size(), false);
  for (const auto& e : pending) {
    // One decode of the colour strike per emoji serves every size.
    if (FT_Load_Glyph(ft.face, e.glyph, FT_LOAD_COLOR) != 0) continue;
    const FT_Bitmap& bm = ft.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA) continue;
    for (const EmojiCell& c : e.cells)
      blit_scaled(bm, sheet.rgba.data() + (static_cast<std::ptrdiff_t>(c.y) * sheet.width + c.x) * 4, sheet.width * 4, c.px);
    for (std::size_t k = 0; k < fonts.size(); ++k) {
      const int px = std::max(1, static_cast<int>(std::lround(font_px[k])));
      const int cpx = emoji_cell_px(px);
      const auto c = std::find_if(e.cells.begin(), e.cells.end(), [&](const EmojiCell& c) { return c.px == cpx; });
      if (c == e.cells.end()) continue;
      fonts[k]->AddGlyph(nullptr, e.cp, 0, 0, static_cast<float>(px), static_cast<float>(px), kEmojiSheetU + c->x / sw,
                         c->y / sh, kEmojiSheetU + (c->x + cpx) / sw, (c->y + cpx) / sh, static_cast<float>(px) + 1.0f);
      fonts[k]->Glyphs.back().Colored = 1;
      has_emoji[k] = true;
      if (k == 0) ++report.emoji_glyphs;
    }
  }
  for (std::size_t k = 0; k < fonts.size(); ++k) {
    if (!has_emoji[k]) continue;
    // The selector: no picture, no advance.
    fonts[k]->AddGlyph(nullptr, kEmojiPresentation, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f);
    fonts[k]->BuildLookupTable();
  }
  return report;
}

bool in_emoji_sheet(float u0) { return u0 >= kEmojiSheetU; }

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
