// The fonts of the look: the bundled Phosphor icon font has a glyph for every
// icon the screens use (checked with FreeType on the program's own bytes and
// against the package's stylesheet), every UI font of the atlas carries them,
// and emoji come out in colour when ImGui draws them.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "imgui.h"
#include "scratch.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "uictx/fonts.h"

namespace {

struct Ft {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Ft() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

TEST(IconFont, BundledPhosphorHasEveryIconTheScreensUse) {
  const auto data = uictx::icon_font_data();
  EXPECT_EQ(data.size(), 488636u);  // the regular weight's TrueType file
  Ft ft;
  ASSERT_EQ(FT_Init_FreeType(&ft.lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(ft.lib, data.data(), static_cast<FT_Long>(data.size()), 0, &ft.face), 0);
  EXPECT_STREQ(ft.face->family_name, "Phosphor");
  EXPECT_GE(theme::icon::ALL.size(), 80u);
  for (const auto& i : theme::icon::ALL) {
    SCOPED_TRACE(i.name);
    EXPECT_GE(i.cp, 0xE000u);
    EXPECT_LE(i.cp, 0xF8FFu);
    EXPECT_NE(FT_Get_Char_Index(ft.face, i.cp), 0u);
  }
  // A code point outside the set has none: the check can fail.
  EXPECT_EQ(FT_Get_Char_Index(ft.face, 0xF8FE), 0u);
}

// The program rasterises only the icons of ALL: one declared in icons.h but
// left out of ALL would draw as a missing glyph.
TEST(IconFont, EveryDeclaredIconIsInTheListTheProgramRasterises) {
  std::ifstream in(std::string(TAL_TEST_SOURCE_DIR) + "/client/theme/icons.h");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string header = ss.str();
  const std::regex decl(R"re(inline constexpr Icon [A-Z0-9_]+\{"([a-z0-9-]+)", 0x([0-9A-F]+),)re");
  std::set<std::pair<std::string, char32_t>> declared, listed;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator(); ++it)
    declared.emplace((*it)[1].str(), static_cast<char32_t>(std::stoul((*it)[2].str(), nullptr, 16)));
  for (const auto& i : theme::icon::ALL) listed.emplace(std::string(i.name), i.cp);
  EXPECT_GE(declared.size(), 80u);
  EXPECT_EQ(declared, listed);
}

TEST(IconFont, CodePointsAreThoseThePackageNames) {
  // The package's stylesheet maps each icon name to its code point.
  std::ifstream in(TAL_PHOSPHOR_CSS);
  ASSERT_TRUE(in) << TAL_PHOSPHOR_CSS;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string css = ss.str();
  for (const auto& i : theme::icon::ALL) {
    SCOPED_TRACE(i.name);
    const std::regex rule("\\.ph\\.ph-" + std::string(i.name) + ":before \\{\\s*content: \"\\\\([0-9a-f]+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(css, m, rule));
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), i.cp);
    // The UTF-8 text is the code point's.
    char32_t cp = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(i.utf8.data());
    ASSERT_EQ(i.utf8.size(), 3u);
    cp = (u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F);
    EXPECT_EQ(cp, i.cp);
  }
}

// One atlas with emoji for the tests below (a few hundred milliseconds).
uictx::EmojiSheet& shared_sheet() {
  static uictx::EmojiSheet sheet;
  return sheet;
}
ImFontAtlas& shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    auto r = uictx::load_fonts(*a);
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_TRUE(r->face_found);
      EXPECT_TRUE(r->icons);
      shared_sheet() = std::move(r->emoji);
    }
    return a;
  }();
  return *atlas;
}

TEST(IconFont, EveryUiFontOfTheAtlasDrawsTheIcons) {
  ImFontAtlas& atlas = shared_atlas();
  ASSERT_EQ(atlas.Fonts.Size, static_cast<int>(uictx::theme_font_sizes().size()));
  for (ImFont* f : atlas.Fonts) {
    SCOPED_TRACE(f->ConfigData->Name);
    for (const auto& i : theme::icon::ALL) {
      const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(i.cp));
      ASSERT_NE(g, nullptr) << i.name;
      EXPECT_FALSE(g->Colored);  // tinted by the text colour
      EXPECT_GT(g->X1 - g->X0, 1.0f) << i.name;
    }
    EXPECT_EQ(f->FindGlyphNoFallback(0x0416)->Colored, 0u);  // Ж stays plain text
  }
  // The sizes are found by face and size.
  EXPECT_EQ(uictx::find_font(atlas, uictx::FontFace::Regular, 22)->FontSize, 22);
  EXPECT_EQ(uictx::find_font(atlas, uictx::FontFace::Strong, 13)->FontSize, 13);
  EXPECT_EQ(uictx::find_font(atlas, uictx::FontFace::Regular, 14)->FontSize, 15);  // nearest, larger on a tie
  EXPECT_EQ(uictx::find_font(atlas, uictx::FontFace::Mono, 40)->FontSize, 13);
  EXPECT_NE(uictx::find_font(atlas, uictx::FontFace::Strong, 15), uictx::find_font(atlas, uictx::FontFace::Regular, 15));
}

// Draws `text` in a grey text colour with ImGui and returns, for each glyph
// quad, whether ImGui left its vertex colour untinted (white) and whether the
// texels under it (the atlas's, or the emoji sheet's for U beyond the
// atlas) have chroma (a clearly coloured pixel).
struct Quad {
  bool untinted = false;
  bool chroma = false;
  float width = 0, height = 0;  // on screen
};
std::vector<Quad> draw_and_look(ImFontAtlas& atlas, const char* text, float size) {
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 200);
  io.DeltaTime = 1.0f / 60;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const std::size_t first = static_cast<std::size_t>(dl->VtxBuffer.Size);
  ImFont* f = uictx::find_font(atlas, uictx::FontFace::Regular, size);
  dl->AddText(f, size, ImVec2(10, 10), IM_COL32(120, 120, 120, 255), text);
  unsigned char* atlas_px = nullptr;
  int aw = 0, ah = 0;
  atlas.GetTexDataAsRGBA32(&atlas_px, &aw, &ah);
  std::vector<Quad> out;
  for (std::size_t v = first; v + 3 < static_cast<std::size_t>(dl->VtxBuffer.Size); v += 4) {
    ImDrawVert a = dl->VtxBuffer[static_cast<int>(v)];
    ImDrawVert c = dl->VtxBuffer[static_cast<int>(v + 2)];
    const bool sheet = uictx::in_emoji_sheet(a.uv.x);
    unsigned char* px = sheet ? shared_sheet().rgba.data() : atlas_px;
    const int tw = sheet ? shared_sheet().width : aw, th = sheet ? shared_sheet().height : ah;
    if (sheet) {
      a.uv.x -= uictx::kEmojiSheetU;
      c.uv.x -= uictx::kEmojiSheetU;
    }
    Quad q;
    q.untinted = (a.col & 0x00FFFFFF) == 0x00FFFFFF;
    q.width = c.pos.x - a.pos.x;
    q.height = c.pos.y - a.pos.y;
    for (int y = static_cast<int>(a.uv.y * th); y < static_cast<int>(c.uv.y * th); ++y)
      for (int x = static_cast<int>(a.uv.x * tw); x < static_cast<int>(c.uv.x * tw); ++x) {
        const unsigned char* p = px + (static_cast<std::ptrdiff_t>(y) * tw + x) * 4;
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        if (p[3] > 128 && hi - lo > 80) q.chroma = true;
      }
    out.push_back(q);
  }
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
  return out;
}

TEST(EmojiFallback, EmojiDrawInColourAndTheSelectorDrawsNothing) {
  ImFontAtlas& atlas = shared_atlas();
  if (!std::filesystem::exists(uictx::FontOptions{}.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji missing";
  struct Case {
    const char* what;
    const char* text;
    float size;
  };
  // U+1F600, and the heart with variation selector 16 (U+2764 U+FE0F).
  for (const Case c : {Case{"grinning 15", "\xF0\x9F\x98\x80", 15}, Case{"heart 15", "\xE2\x9D\xA4\xEF\xB8\x8F", 15},
                       Case{"grinning 22", "\xF0\x9F\x98\x80", 22}, Case{"heart 11", "\xE2\x9D\xA4\xEF\xB8\x8F", 11}}) {
    SCOPED_TRACE(c.what);
    const auto quads = draw_and_look(atlas, c.text, c.size);
    ASSERT_FALSE(quads.empty());
    EXPECT_TRUE(quads[0].untinted);
    EXPECT_TRUE(quads[0].chroma);
    // As big as the text around it, not a speck.
    EXPECT_GE(quads[0].width, 0.8f * c.size);
    EXPECT_GE(quads[0].height, 0.8f * c.size);
  }
  // The selector after the heart has no advance and no visible texels, and
  // is not ImGui's '?' stand-in.
  ImFont* f = uictx::find_font(atlas, uictx::FontFace::Regular, 15);
  const ImFontGlyph* sel = f->FindGlyphNoFallback(0xFE0F);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->AdvanceX, 0.0f);
  const ImVec2 heart = f->CalcTextSizeA(15, FLT_MAX, 0, "\xE2\x9D\xA4");
  const ImVec2 heart_sel = f->CalcTextSizeA(15, FLT_MAX, 0, "\xE2\x9D\xA4\xEF\xB8\x8F");
  EXPECT_EQ(heart.x, heart_sel.x);
  // Plain text in the same colour stays tinted and grey.
  const auto text = draw_and_look(atlas, "Ж", 15);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_FALSE(text[0].untinted);
  EXPECT_FALSE(text[0].chroma);
}

TEST(EmojiFallback, OnlyATrueTypeFileOfAtLeast4096BytesIsTaken) {
  tal_test::ScratchDir dir;
  struct Case {
    const char* what;
    std::string head;
    std::size_t size;
    bool ok;
  };
  const std::string tt("\x00\x01\x00\x00", 4);
  const Case cases[] = {
      {"4,095 bytes", tt, 4095, false},
      {"begins OTTO", "OTTO", 8192, false},
      {"empty", "", 0, false},
      {"4,096 bytes of TrueType", tt, 4096, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.head;
    bytes.resize(c.size, '\0');
    EXPECT_EQ(uictx::acceptable_emoji_font(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                           bytes.size()),
              c.ok);
    if (c.ok) continue;
    // A rejected file leaves the atlas with its own fonts only.
    const auto path = dir.path() / "emoji.ttf";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    uictx::FontOptions o;
    o.emoji_font = path.string();
    o.sizes = {uictx::FontSize{}};
    ImFontAtlas atlas;
    auto r = uictx::load_fonts(atlas, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->emoji_glyphs, 0);
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_EQ(atlas.Fonts[0]->FindGlyphNoFallback(0x1F600), nullptr);
  }
}

}  // namespace
