#include "uictx/fonts.h"

#include "uictx/emoji_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "imgui.h"

namespace {

constexpr ImWchar kGrinning = 0x1F600;  // 😀, a yellow face

// What the atlas holds for one glyph: present, coloured, and whether its
// texels contain the face's yellow.
struct GlyphLook {
  bool present = false;
  bool colored = false;
  bool yellow = false;
};

// The RGBA texels a glyph's coordinates point into: the emoji sheet's for
// an emoji (U beyond the atlas), else the atlas's (its one channel as white
// with that coverage); `u_base` is what to take off U.
unsigned char* texel_source(ImFontAtlas& atlas, uictx::EmojiSheet& sheet, const ImFontGlyph& g, int& w, int& h,
                            float& u_base) {
  if (uictx::in_emoji_sheet(g.U0)) {
    w = sheet.width;
    h = sheet.height;
    u_base = uictx::kEmojiSheetU;
    return sheet.rgba.empty() ? nullptr : sheet.rgba.data();
  }
  unsigned char* px = nullptr;
  atlas.GetTexDataAsRGBA32(&px, &w, &h);
  u_base = 0;
  return px;
}

GlyphLook look(ImFontAtlas& atlas, uictx::EmojiSheet& sheet, ImWchar cp) {
  GlyphLook out;
  const ImFontGlyph* g = atlas.Fonts[0]->FindGlyphNoFallback(cp);
  if (!g) return out;
  out.present = true;
  out.colored = g->Colored;
  int w = 0, h = 0;
  float ub = 0;
  unsigned char* px = texel_source(atlas, sheet, *g, w, h, ub);
  if (!px) return out;
  const int x0 = static_cast<int>((g->U0 - ub) * w), x1 = static_cast<int>((g->U1 - ub) * w);
  const int y0 = static_cast<int>(g->V0 * h), y1 = static_cast<int>(g->V1 * h);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const unsigned char* p = px + (static_cast<std::ptrdiff_t>(y) * w + x) * 4;
      if (p[3] > 200 && p[0] > 200 && p[1] > 140 && p[2] < 110) out.yellow = true;
    }
  return out;
}

TEST(Fonts, EmojiBecomeColouredGlyphsOfTheSharedAtlas) {
  uictx::FontOptions o;
  if (!std::filesystem::exists(o.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  ImFontAtlas atlas;
  auto r = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->face_found);
  EXPECT_GT(r->emoji_glyphs, 1000);
  const GlyphLook e = look(atlas, r->emoji, kGrinning);
  EXPECT_TRUE(e.present);
  EXPECT_TRUE(e.colored);
  EXPECT_TRUE(e.yellow);
  // Cyrillic text glyphs stay ordinary (tinted by the text colour).
  const GlyphLook zhe = look(atlas, r->emoji, 0x0416);
  EXPECT_TRUE(zhe.present);
  EXPECT_FALSE(zhe.colored);
  EXPECT_FALSE(zhe.yellow);
}

TEST(Fonts, WithoutTheEmojiFontTheAtlasStillBuilds) {
  struct Case {
    const char* name;
    bool emoji;
    std::string path;
  };
  const Case cases[] = {{"emoji off", false, uictx::FontOptions{}.emoji_font}, {"font missing", true, "/nonexistent/emoji.ttf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uictx::FontOptions o;
    o.emoji = c.emoji;
    o.emoji_font = c.path;
    ImFontAtlas atlas;
    auto r = uictx::load_fonts(atlas, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->emoji_glyphs, 0);
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_FALSE(look(atlas, r->emoji, kGrinning).present);
    EXPECT_TRUE(r->emoji.rgba.empty());
  }
}

// The texels of a glyph's rectangle, row by row.
std::vector<std::uint32_t> texels(ImFontAtlas& atlas, uictx::EmojiSheet& sheet, const ImFontGlyph& g) {
  int w = 0, h = 0;
  float ub = 0;
  unsigned char* px = texel_source(atlas, sheet, g, w, h, ub);
  std::vector<std::uint32_t> out;
  if (!px) return out;
  const int x0 = static_cast<int>((g.U0 - ub) * w + 0.5f), x1 = static_cast<int>((g.U1 - ub) * w + 0.5f);
  const int y0 = static_cast<int>(g.V0 * h + 0.5f), y1 = static_cast<int>(g.V1 * h + 0.5f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const unsigned char* p = px + (static_cast<std::ptrdiff_t>(y) * w + x) * 4;
      out.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
  return out;
}

// Fonts of one size share their icon and emoji pictures in the atlas; each
// such glyph must look and sit exactly as in an atlas built for that font
// alone, where it has pictures of its own.
TEST(Fonts, FontsOfOneSizeShareIconAndEmojiPicturesThatMatchTheirOwn) {
  uictx::FontOptions all;
  if (!std::filesystem::exists(all.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  ImFontAtlas shared;
  auto shared_report = uictx::load_fonts(shared, all);
  ASSERT_TRUE(shared_report);
  const ImWchar icon = 0xE036;  // arrow-clockwise, of the Phosphor block
  const uictx::FontSize cases[] = {{uictx::FontFace::Strong, 15}, {uictx::FontFace::Strong, 22}, {uictx::FontFace::Mono, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uictx::FontOptions alone = all;
    alone.sizes = {c};
    ImFontAtlas own;
    auto own_report = uictx::load_fonts(own, alone);
    ASSERT_TRUE(own_report);
    const ImFont* in_shared = uictx::find_font(shared, c.face, c.size);
    const ImFont* by_itself = own.Fonts[0];
    ASSERT_NE(in_shared, shared.Fonts[0]);
    for (ImWchar cp : {icon, kGrinning, static_cast<ImWchar>(0x0416)}) {
      SCOPED_TRACE(static_cast<int>(cp));
      const ImFontGlyph* a = in_shared->FindGlyphNoFallback(cp);
      const ImFontGlyph* b = by_itself->FindGlyphNoFallback(cp);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->X0, b->X0);
      EXPECT_EQ(a->Y0, b->Y0);
      EXPECT_EQ(a->X1, b->X1);
      EXPECT_EQ(a->Y1, b->Y1);
      EXPECT_EQ(a->AdvanceX, b->AdvanceX);
      EXPECT_EQ(a->Colored, b->Colored);
      EXPECT_EQ(texels(shared, shared_report->emoji, *a), texels(own, own_report->emoji, *b));
    }
  }
  // Shared, not copied: the strong 15 emoji is the regular 15 one's cell.
  const ImFontGlyph* r = uictx::find_font(shared, uictx::FontFace::Regular, 15)->FindGlyphNoFallback(kGrinning);
  const ImFontGlyph* s = uictx::find_font(shared, uictx::FontFace::Strong, 15)->FindGlyphNoFallback(kGrinning);
  ASSERT_TRUE(r && s);
  EXPECT_EQ(r->U0, s->U0);
  EXPECT_EQ(r->V0, s->V0);
}

// The emoji the chat shows (the demo line's wave, grin and party popper,
// the double-click heart) are glyphs of every font whose pictures are in
// the emoji sheet, coloured there; the atlas keeps one channel for text and
// icons only.
TEST(Fonts, ChatEmojiPointIntoTheColouredSheetAndTheAtlasIsOneChannel) {
  uictx::FontOptions o;
  if (!std::filesystem::exists(o.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  ImFontAtlas atlas;
  auto r = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(r);
  EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
  EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
  ASSERT_GT(r->emoji.width, 0);
  ASSERT_GT(r->emoji.height, 0);
  ASSERT_EQ(r->emoji.rgba.size(), static_cast<std::size_t>(r->emoji.width) * r->emoji.height * 4);
  for (ImFont* f : atlas.Fonts) {
    SCOPED_TRACE(f->ConfigData->Name);
    for (ImWchar cp : {ImWchar{0x1F44B}, kGrinning, ImWchar{0x1F389}, ImWchar{0x2764}}) {
      SCOPED_TRACE(static_cast<int>(cp));
      const ImFontGlyph* g = f->FindGlyphNoFallback(cp);
      ASSERT_NE(g, nullptr);
      EXPECT_TRUE(g->Colored);
      ASSERT_TRUE(uictx::in_emoji_sheet(g->U0));
      ASSERT_TRUE(uictx::in_emoji_sheet(g->U1));
      EXPECT_LE(g->U1, uictx::kEmojiSheetU + 1.0f);
      EXPECT_GE(g->V0, 0.0f);
      EXPECT_LE(g->V1, 1.0f);
      // Its cell has clearly coloured texels (not grey coverage).
      const auto px = texels(atlas, r->emoji, *g);
      const auto coloured = std::count_if(px.begin(), px.end(), [](std::uint32_t p) {
        const int cr = p & 0xFF, cg = p >> 8 & 0xFF, cb = p >> 16 & 0xFF, a = p >> 24;
        return a > 128 && std::max({cr, cg, cb}) - std::min({cr, cg, cb}) > 80;
      });
      EXPECT_GT(coloured, static_cast<long>(px.size() / 8));
    }
    // Text and icons stay in the atlas.
    for (ImWchar cp : {ImWchar{0x0416}, ImWchar{'a'}, ImWchar{0xE036}}) {
      const ImFontGlyph* g = f->FindGlyphNoFallback(cp);
      ASSERT_NE(g, nullptr);
      EXPECT_FALSE(uictx::in_emoji_sheet(g->U0));
      EXPECT_LE(g->U1, 1.0f);
    }
  }
}

// A text run with emoji, as ImGui draws it (one command on the atlas's
// texture), goes to the renderer as runs: letters on the atlas, emoji on the
// sheet with U back in [0, 1]; other textures and a second pass change
// nothing.
TEST(Fonts, EmojiQuadsOfATextRunAreSentToTheSheetTexture) {
  uictx::FontOptions o;
  if (!std::filesystem::exists(o.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  ImFontAtlas atlas;
  auto r = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(r);
  const auto atlas_tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1));
  const auto sheet_tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(2));
  const auto other_tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(3));
  atlas.SetTexID(atlas_tex);
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 200);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddText(ImVec2(10, 10), IM_COL32(120, 120, 120, 255), "Ж\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 да \xE2\x9D\xA4\xEF\xB8\x8F!");
  dl->AddImage(other_tex, ImVec2(0, 0), ImVec2(4, 4), ImVec2(2.5f, 0), ImVec2(3, 1));  // U beyond 1, other texture
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  uictx::route_emoji_draws(*data, atlas_tex, sheet_tex);
  // The foreground list: each command's textures and its triangles' U.
  const ImDrawList* fg = nullptr;
  for (int i = 0; i < data->CmdListsCount; ++i)
    if (data->CmdLists[i]->VtxBuffer.Size > 0) fg = data->CmdLists[i];
  ASSERT_NE(fg, nullptr);
  std::vector<std::pair<ImTextureID, int>> runs;  // texture, glyph quads
  for (const ImDrawCmd& c : fg->CmdBuffer) {
    if (c.ElemCount == 0) continue;
    for (unsigned int t = 0; t < c.ElemCount; ++t) {
      const ImDrawVert& v = fg->VtxBuffer[static_cast<int>(c.VtxOffset + fg->IdxBuffer[static_cast<int>(c.IdxOffset + t)])];
      if (c.TextureId == sheet_tex) { EXPECT_LE(v.uv.x, 1.0f); }
      if (c.TextureId == atlas_tex) { EXPECT_LE(v.uv.x, 1.0f); }
      if (c.TextureId == other_tex) { EXPECT_EQ(v.uv.x >= 2.5f, true); }
    }
    runs.emplace_back(c.TextureId, static_cast<int>(c.ElemCount / 6));
  }
  // Ж | 😀🎉 | " да " (space quads are not drawn) | ❤ | ! | the image.
  const std::vector<std::pair<ImTextureID, int>> want{
      {atlas_tex, 1}, {sheet_tex, 2}, {atlas_tex, 2}, {sheet_tex, 1}, {atlas_tex, 1}, {other_tex, 1}};
  EXPECT_EQ(runs, want);
  const int cmds = fg->CmdBuffer.Size;
  uictx::route_emoji_draws(*data, atlas_tex, sheet_tex);
  EXPECT_EQ(fg->CmdBuffer.Size, cmds);
  ImGui::DestroyContext(ctx);
}

TEST(Fonts, OnlyTheListedIconsAreRasterised) {
  uictx::FontOptions o;
  o.emoji = false;
  o.icon_code_points = {0xE036, 0xE058};  // arrow-clockwise, arrow-left
  ImFontAtlas listed;
  ASSERT_TRUE(uictx::load_fonts(listed, o));
  o.icon_code_points.clear();
  ImFontAtlas whole;
  ASSERT_TRUE(uictx::load_fonts(whole, o));
  ASSERT_EQ(listed.Fonts.Size, whole.Fonts.Size);
  for (int i = 0; i < listed.Fonts.Size; ++i) {
    SCOPED_TRACE(listed.Fonts[i]->ConfigData->Name);
    EXPECT_TRUE(listed.Fonts[i]->FindGlyphNoFallback(0xE036));
    EXPECT_TRUE(listed.Fonts[i]->FindGlyphNoFallback(0xE058));
    EXPECT_FALSE(listed.Fonts[i]->FindGlyphNoFallback(0xE024)) << "arrow-bend-up-left was not asked for";
    EXPECT_TRUE(whole.Fonts[i]->FindGlyphNoFallback(0xE024));
  }
  EXPECT_LT(listed.TexHeight, whole.TexHeight);
}

}  // namespace

namespace {

// The chat's system lines: 13-point DejaVu Sans Oblique, so its upright
// bar "I" is slanted, wider than the regular face's.
TEST(Fonts, ItalicFaceIsTheObliqueOne) {
  uictx::FontOptions o;
  o.emoji = false;
  ImFontAtlas atlas;
  auto r = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(r);
  ImFont* italic = uictx::find_font(atlas, uictx::FontFace::Italic, 13);
  ImFont* regular = uictx::find_font(atlas, uictx::FontFace::Regular, 13);
  ASSERT_TRUE(italic && regular);
  ASSERT_NE(italic, regular) << "no italic face was loaded";
  EXPECT_NE(std::string(italic->ConfigData->Name).find("tal-italic"), std::string::npos);
  const ImFontGlyph* gi = italic->FindGlyphNoFallback('I');
  const ImFontGlyph* gr = regular->FindGlyphNoFallback('I');
  ASSERT_TRUE(gi && gr);
  // How far the top row's ink lies right of the bottom row's: a slant.
  auto lean = [&](const ImFontGlyph* g) {
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&px, &w, &h);
    const int x0 = static_cast<int>(g->U0 * w), x1 = static_cast<int>(g->U1 * w);
    const int y0 = static_cast<int>(g->V0 * h), y1 = static_cast<int>(g->V1 * h);
    auto centroid = [&](int y) {
      double sum = 0, wsum = 0;
      for (int x = x0; x < x1; ++x) {
        const double a = px[(static_cast<std::ptrdiff_t>(y) * w + x) * 4 + 3];
        sum += a * x;
        wsum += a;
      }
      return wsum > 0 ? sum / wsum : 0.0;
    };
    return centroid(y0) - centroid(y1 - 1);
  };
  EXPECT_GT(lean(gi), 0.8);
  EXPECT_LT(std::abs(lean(gr)), 0.3);
  EXPECT_TRUE(italic->FindGlyphNoFallback(0x0416));  // Cyrillic too
}

}  // namespace

// The face files are read for the build only: afterwards no config holds
// their bytes, and building again on the same atlas (a font reload) reads
// them afresh and gives the same glyphs.
TEST(Fonts, FaceBytesAreDroppedAfterTheBuildAndAReloadStillBuilds) {
  uictx::FontOptions o;
  ImFontAtlas atlas;
  auto first = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(first);
  ASSERT_FALSE(atlas.ConfigData.empty());
  for (const ImFontConfig& c : atlas.ConfigData) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.FontData, nullptr);
    EXPECT_FALSE(c.FontDataOwnedByAtlas);
  }
  const ImFontGlyph* zhe = atlas.Fonts[0]->FindGlyphNoFallback(0x0416);
  ASSERT_NE(zhe, nullptr);
  const float zhe_advance = zhe->AdvanceX;
  const int fonts = atlas.Fonts.Size;

  auto second = uictx::load_fonts(atlas, o);
  ASSERT_TRUE(second);
  EXPECT_TRUE(atlas.IsBuilt());
  EXPECT_EQ(atlas.Fonts.Size, fonts);
  EXPECT_EQ(second->face_found, first->face_found);
  EXPECT_EQ(second->emoji_glyphs, first->emoji_glyphs);
  const ImFontGlyph* again = atlas.Fonts[0]->FindGlyphNoFallback(0x0416);
  ASSERT_NE(again, nullptr);
  EXPECT_FLOAT_EQ(again->AdvanceX, zhe_advance);
  // The names stay: a face is still found by its tag.
  EXPECT_NE(uictx::find_font(atlas, uictx::FontFace::Italic, 13), atlas.Fonts[0]);
}
