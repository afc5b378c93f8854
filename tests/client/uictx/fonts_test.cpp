#include "uictx/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
