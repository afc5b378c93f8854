#include "uictx/fonts.h"

#include <gtest/gtest.h>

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

GlyphLook look(ImFontAtlas& atlas, ImWchar cp) {
  GlyphLook out;
  const ImFontGlyph* g = atlas.Fonts[0]->FindGlyphNoFallback(cp);
  if (!g) return out;
  out.present = true;
  out.colored = g->Colored;
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&px, &w, &h);
  const int x0 = static_cast<int>(g->U0 * w), x1 = static_cast<int>(g->U1 * w);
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
  const GlyphLook e = look(atlas, kGrinning);
  EXPECT_TRUE(e.present);
  EXPECT_TRUE(e.colored);
  EXPECT_TRUE(e.yellow);
  // Cyrillic text glyphs stay ordinary (tinted by the text colour).
  const GlyphLook zhe = look(atlas, 0x0416);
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
    EXPECT_FALSE(look(atlas, kGrinning).present);
  }
}

// The texels of a glyph's rectangle, row by row.
std::vector<std::uint32_t> texels(ImFontAtlas& atlas, const ImFontGlyph& g) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&px, &w, &h);
  std::vector<std::uint32_t> out;
  const int x0 = static_cast<int>(g.U0 * w + 0.5f), x1 = static_cast<int>(g.U1 * w + 0.5f);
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
  ASSERT_TRUE(uictx::load_fonts(shared, all));
  const ImWchar icon = 0xE036;  // arrow-clockwise, of the Phosphor block
  const uictx::FontSize cases[] = {{uictx::FontFace::Strong, 15}, {uictx::FontFace::Strong, 22}, {uictx::FontFace::Mono, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uictx::FontOptions alone = all;
    alone.sizes = {c};
    ImFontAtlas own;
    ASSERT_TRUE(uictx::load_fonts(own, alone));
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
      EXPECT_EQ(texels(shared, *a), texels(own, *b));
    }
  }
  // Shared, not copied: the strong 15 emoji is the regular 15 one's cell.
  const ImFontGlyph* r = uictx::find_font(shared, uictx::FontFace::Regular, 15)->FindGlyphNoFallback(kGrinning);
  const ImFontGlyph* s = uictx::find_font(shared, uictx::FontFace::Strong, 15)->FindGlyphNoFallback(kGrinning);
  ASSERT_TRUE(r && s);
  EXPECT_EQ(r->U0, s->U0);
  EXPECT_EQ(r->V0, s->V0);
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
