/*
 * Checks the art library from its name table to drawn vertices. The early tests compare the table,
 * the embedded bytes and the pure mapping functions with literal expectations, and Pillow serves
 * as a second decoder. The cache and drawing tests run against a GUI context whose GPU side
 * records uploads, so a test can follow one name from its bytes through decoding and upload to the
 * UVs in the draw data. The helper stated_size holds the expected dimensions that the table and
 * Pillow tests share.
 */
#include "art/art.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "art_test_support.h"

namespace {

namespace fs = std::filesystem;

// The pixel size each group of the table states.
std::pair<int, int> stated_size(std::string_view name) {
  // The suffix is tested before the prefixes because sheets share them: "react_burst_anim" also
  // starts with "react_" but is a 512 x 512 sheet, not a 128 x 128 reaction.
  if (name.ends_with("_anim")) return {512, 512};
  if (name.starts_with("react_") || name.starts_with("role_")) return {128, 128};
  if (name.starts_with("ava_") || name.starts_with("stk_")) return {256, 256};
  if (name.starts_with("poster_")) return {480, 270};
  // A name outside the known groups gets a zero size, which the table test rejects through its
  // check that the width is above 0.
  return {0, 0};
}

TEST(ArtNames, SeventySevenDistinctNamesInTheirGroups) {
  // The set drops duplicates, while the group counts below run over the table itself. An extra
  // entry that repeats a name therefore leaves 77 here but breaks a count there.
  std::set<std::string_view> unique(art::ART_NAMES.begin(), art::ART_NAMES.end());
  EXPECT_EQ(unique.size(), 77u);
  std::map<std::string, int> groups;
  for (auto n : art::ART_NAMES) {
    const auto [w, h] = stated_size(n);
    ASSERT_GT(w, 0) << n;
    // The group is the text before the first underscore, and sheets are counted apart:
    // "stk_rocket_anim" becomes "stk" and then "stk+anim".
    std::string g = std::string(n.substr(0, n.find('_')));
    if (n.ends_with("_anim")) g += "+anim";
    ++groups[g];
  }
  // The counts add up to the 77 names, so a new picture needs a change here as well as in the size
  // check above.
  const std::map<std::string, int> want = {{"react", 8},        {"ava", 24},      {"stk", 24}, {"stk+anim", 5},
                                           {"role", 8},         {"poster", 4},    {"commander+anim", 1},
                                           {"logo+anim", 1},    {"react+anim", 1}, {"splash+anim", 1}};
  EXPECT_EQ(groups, want);
  // The first and last entries pin the ends of the table, which the unordered counts cannot see.
  EXPECT_EQ(art::ART_NAMES.front(), "react_100");
  EXPECT_EQ(art::ART_NAMES.back(), "splash_mobile_anim");
}

TEST(ArtAssets, EveryNameIsASimpleLossyWebpAndOtherNamesAreNot) {
  for (auto n : art::ART_NAMES) {
    auto b = art::asset_bytes(n);
    ASSERT_TRUE(b) << n;
    // This must stay an assertion that ends the test: the 16-byte head and the size bytes 4 to 7
    // are read without further bounds checks.
    ASSERT_GT(b->size(), 30u) << n;
    const std::string head(reinterpret_cast<const char*>(b->data()), 16);
    EXPECT_EQ(head.substr(0, 4), "RIFF") << n;
    EXPECT_EQ(head.substr(8, 8), "WEBPVP8 ") << n;  // simple lossy: no VP8X, no alpha chunk
    // The RIFF size is little-endian and leaves out the 8 bytes of the tag and the size field
    // itself, so a 100-byte file states 92. The top byte is widened to unsigned first, because as
    // a promoted int a value of 128 or more would be shifted into the sign bit.
    const std::uint32_t riff = (*b)[4] | (*b)[5] << 8 | (*b)[6] << 16 | static_cast<std::uint32_t>((*b)[7]) << 24;
    EXPECT_EQ(riff + 8, b->size()) << n << ": a complete file";
  }
  // The lookup takes exact names only: a change of case, a trailing space, a cut name, the "art_"
  // prefix of texture names or a file extension makes it fail.
  for (std::string_view bad : {"Stk_bye", "stk_bye ", "stk_by", "", "art_stk_bye", "theme_0", "stk_bye.webp"})
    EXPECT_FALSE(art::asset_bytes(bad)) << bad;
  auto bye = art::asset_bytes("stk_bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bye->data()), 4), "RIFF");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bye->data()) + 8, 4), "WEBP");
}

// Pillow (Debian's python3-pil, its own WebP binding) reads every embedded
// file back: format, mode and the size the table states.
TEST(ArtAssets, PillowDecodesEveryPictureAtItsStatedSize) {
  // The process id keeps test processes that run at the same time out of each other's folder. The
  // script opens whatever it finds there, so nothing but the pictures may be written to it.
  const fs::path dir = fs::temp_directory_path() / ("art_assets_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto n : art::ART_NAMES) {
    auto b = art::asset_bytes(n);
    ASSERT_TRUE(b);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python reads it.
    std::ofstream(dir / (std::string(n) + ".webp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
  }
  int rc = -1;
  const std::string out = arttest::run_python(R"(
import os, sys
from PIL import Image
d = sys.argv[1]
for f in sorted(os.listdir(d)):
    im = Image.open(os.path.join(d, f))
    im.load()
    print(f[:-5], im.format, im.mode, im.size[0], im.size[1], getattr(im, 'n_frames', 1))
)",
                                              {dir.string()}, &rc);
  // The folder goes before the results are checked, so a failing decode does not leave it behind.
  fs::remove_all(dir);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream lines(out);
  std::string name, format, mode;
  int w = 0, h = 0, frames = 0, count = 0;
  // Extraction stops at the first line that does not fit the pattern. The final count of 77 turns
  // such an early stop, or a missing picture, into a failure.
  while (lines >> name >> format >> mode >> w >> h >> frames) {
    ++count;
    EXPECT_EQ(format, "WEBP") << name;
    EXPECT_EQ(mode, "RGB") << name;  // no alpha channel
    EXPECT_EQ(frames, 1) << name;
    EXPECT_EQ(std::make_pair(w, h), stated_size(name)) << name;
  }
  EXPECT_EQ(count, 77);
}

TEST(ArtSheet, FrameRectanglesFollowTheGrid) {
  // This is half a texel of a 512-pixel sheet. Pulling each edge in by that much keeps linear
  // filtering from blending in the neighbouring frame.
  constexpr float e = 1.0f / 1024.0f;
  struct Case {
    unsigned n;
    float x0, y0, x1, y1;
  };
  // Frames run row by row in a 4 x 4 grid. Frame 5 is in column 5 % 4 = 1 and row 5 / 4 = 1, so
  // both axes go from 0.25 + e to 0.5 - e. Numbers from 16 up are held at frame 15.
  const Case cases[] = {
      {0, 0 + e, 0 + e, 0.25f - e, 0.25f - e},      {3, 0.75f + e, 0 + e, 1.0f - e, 0.25f - e},
      {4, 0 + e, 0.25f + e, 0.25f - e, 0.5f - e},   {5, 0.25f + e, 0.25f + e, 0.5f - e, 0.5f - e},
      {14, 0.5f + e, 0.75f + e, 0.75f - e, 1 - e},  {15, 0.75f + e, 0.75f + e, 1 - e, 1 - e},
      {16, 0.75f + e, 0.75f + e, 1 - e, 1 - e},     {40, 0.75f + e, 0.75f + e, 1 - e, 1 - e},
      {4'000'000'000u, 0.75f + e, 0.75f + e, 1 - e, 1 - e},
  };
  for (const auto& c : cases) {
    const auto r = art::sheet_frame_uv(c.n);
    EXPECT_FLOAT_EQ(r.min.x, c.x0) << c.n;
    EXPECT_FLOAT_EQ(r.min.y, c.y0) << c.n;
    EXPECT_FLOAT_EQ(r.max.x, c.x1) << c.n;
    EXPECT_FLOAT_EQ(r.max.y, c.y1) << c.n;
  }
  EXPECT_EQ(art::sheet_frame_uv(40), art::sheet_frame_uv(15));
}

TEST(ArtSheet, FrameAtElapsedTime) {
  struct Case {
    double ms;
    bool looped;
    unsigned frame;
  };
  // A frame lasts 80 ms and a round of 16 lasts 1,280 ms. Looped, 1,360 ms is step 17 and wraps to
  // frame 1; unlooped, 1,280 ms gives 16, which is left for sheet_frame_uv to clamp. Negative
  // times give 0. The huge time would be step 12,500,000,000,000, too large for a 32-bit unsigned,
  // and is capped at 1,000,000,000.
  const Case cases[] = {
      {0, false, 0},     {79.999, false, 0}, {80, false, 1},     {400, false, 5},  {1279.9, false, 15},
      {1280, false, 16}, {-5, false, 0},     {1280, true, 0},    {1360, true, 1},  {2559.9, true, 15},
      {-80, true, 0},    {1e15, false, 1'000'000'000u},
  };
  for (const auto& c : cases) EXPECT_EQ(art::sheet_frame_at(c.ms, c.looped), c.frame) << c.ms << " " << c.looped;
  // Played once, every moment after 1,280 ms shows the last frame.
  EXPECT_EQ(art::sheet_frame_uv(art::sheet_frame_at(5000)), art::sheet_frame_uv(15));
}

// Each frame of a sheet is its own picture: the sheet's frames differ from
// each other, and a frame's cell differs from its neighbour's at the seam.
TEST(ArtSheet, FramesOfAStickerSheetDifferFromEachOther) {
  // The script cuts the sheet into its 16 cells of 128 pixels and compares the 15 pairs of
  // consecutive frames. A difference image without a bounding box means two identical cells, and
  // their number is printed.
  const std::string out = [] {
    auto b = art::asset_bytes("stk_rocket_anim");
    const fs::path f = fs::temp_directory_path() / ("rocket_" + std::to_string(::getpid()) + ".webp");
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
    int rc = -1;
    auto o = arttest::run_python(R"(
import sys
from PIL import Image, ImageChops
im = Image.open(sys.argv[1]).convert('RGB')
cells = [im.crop(((n % 4) * 128, (n // 4) * 128, (n % 4) * 128 + 128, (n // 4) * 128 + 128)) for n in range(16)]
same = sum(1 for n in range(15) if ImageChops.difference(cells[n], cells[n + 1]).getbbox() is None)
print(same)
)",
                                 {f.string()}, &rc);
    fs::remove(f);
    return o;
  }();
  // The whole output is compared, so a script that fails before printing its count also fails
  // here, without a look at the exit code.
  EXPECT_EQ(out, "0\n");
}

TEST(StickerCode, ParsesOnlyTheStillStickers) {
  struct Case {
    std::string text;
    std::optional<std::string_view> want;
  };
  // White space is trimmed at the ends only. What remains must be exactly one code with a known
  // still name between ":vx:" and a single closing colon, so surrounding words, a second colon or
  // other letter case give nothing.
  const Case cases[] = {
      {":vx:stk_rocket:", "stk_rocket"},
      {"  :vx:stk_rocket:\n", "stk_rocket"},
      {"\u00A0\u2003:vx:stk_bye:\u3000", "stk_bye"},  // Unicode white space trimmed too
      {"\t:vx:stk_trophy:\r\n", "stk_trophy"},
      {":vx:stk_rocket_anim:", std::nullopt},
      {":vx:ava_cat:", std::nullopt},
      {":vx:react_fire:", std::nullopt},
      {":vx:stk_nothing:", std::nullopt},
      {":vx::", std::nullopt},
      {":vx:", std::nullopt},
      {"x :vx:stk_rocket:", std::nullopt},
      {":vx:stk_rocket: x", std::nullopt},
      {":vx:STK_ROCKET:", std::nullopt},
      {":VX:stk_rocket:", std::nullopt},
      {":vx:stk_rocket", std::nullopt},
      {":vx:stk_rocket::", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe:vx:stk_rocket:", std::nullopt},  // broken UTF-8 is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(art::parse_sticker_code(c.text), c.want) << c.text;
  // Every table name is wrapped by sticker_code and parsed again, so names that the cases above
  // leave out are covered: the 24 still stickers come back, the other 53 names do not.
  for (auto n : art::ART_NAMES) {
    const bool still = n.starts_with("stk_") && !n.ends_with("_anim");
    EXPECT_EQ(art::parse_sticker_code(art::sticker_code(n)).has_value(), still) << n;
  }
}

TEST(ArtMappings, ReactionPictures) {
  struct Case {
    std::string text;
    std::optional<std::string_view> want;
  };
  // The heart is accepted bare or with one variation selector U+FE0F, but not with two. Unlike
  // sticker codes, the text is not trimmed, so a leading space already prevents a match.
  const Case cases[] = {
      {"\U0001F44D", "react_like"},       {"\u2764", "react_heart"},     {"\u2764\uFE0F", "react_heart"},
      {"\U0001F602", "react_lol"},        {"\U0001F62E", "react_wow"},   {"\U0001F622", "react_sad"},
      {"\U0001F525", "react_fire"},       {"\U0001F4AF", "react_100"},   {"\U0001FAE1", "react_salute"},
      {"\U0001F44D\U0001F3FB", std::nullopt},  // with a skin tone: another text
      {"\u2764\uFE0F\uFE0F", std::nullopt}, {" \U0001F44D", std::nullopt}, {"\U0001F600", std::nullopt},
      {"", std::nullopt},                 {"react_like", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(art::reaction_asset_name(c.text), c.want) << c.text;
}

TEST(ArtMappings, RoleIcons) {
  // Titles are trimmed and compared without regard to case, Cyrillic included, and "ё" counts as
  // "е". The whole title has to match: "командир отделения" contains a known word but still gets
  // the generic icon, as does an empty title.
  const std::pair<std::string, std::string_view> cases[] = {
      {"командир", "role_commander"},   {"  командир \t", "role_commander"}, {"КОМАНДИР", "role_commander"},
      {"Старший", "role_commander"},    {"главный", "role_commander"},       {"Руководитель", "role_commander"},
      {"председатель", "role_commander"}, {"Водитель", "role_driver"},       {"штурмовик", "role_assault"},
      {"Разведчик", "role_scout"},      {"медик", "role_medic"},             {"Снайпер", "role_sniper"},
      {"ПУЛЕМЁТЧИК", "role_gunner"},    {"пулеметчик", "role_gunner"},       {"\u2003Пулемётчик\u00A0", "role_gunner"},
      {"командир отделения", "role_generic"}, {"командиры", "role_generic"}, {"", "role_generic"},
      {"commander", "role_generic"},    {"ко мандир", "role_generic"},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(art::role_icon_name(title), want) << title;
}

TEST(ArtMappings, LinkPosters) {
  // Letter case does not matter, and the YouTube rule also looks beyond the host, as the last case
  // shows. Links that match no rule, and the empty one, fall back to the VK poster.
  const std::pair<std::string, std::string_view> cases[] = {
      {"https://www.youtube.com/watch?v=x", "poster_youtube"}, {"HTTPS://YOUTU.BE/abc", "poster_youtube"},
      {"https://rutube.ru/video/1", "poster_rutube"},          {"https://RuTube.ru/x?tiktok", "poster_rutube"},
      {"https://www.tiktok.com/@a/video/1", "poster_tiktok"},  {"https://vk.com/video1", "poster_vk"},
      {"https://example.org/", "poster_vk"},                   {"", "poster_vk"},
      {"https://rutube.ru/?from=youtube", "poster_youtube"},   // the first rule wins
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(art::link_poster_name(url), want) << url;
}

TEST(ArtCache, UploadsOnceUnderTheArtNameAndServesTheCacheAfterwards) {
  // Locals are destroyed in reverse order, so the texture handles and the cache go before the
  // context and the texture manager they were made with.
  arttest::TextureUi ui;
  art::ArtCache cache;
  auto a = cache.texture(ui.ctx(), "stk_rocket");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "art_stk_rocket");
  EXPECT_EQ(a->width, 256);
  EXPECT_EQ(a->height, 256);
  EXPECT_EQ(cache.decodes(), 1u);
  auto b = cache.texture(ui.ctx(), "stk_rocket");
  // The same object must come back, not an equal copy; the unchanged decode count and the single
  // recorded upload confirm that no work was repeated.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.decodes(), 1u);
  ASSERT_EQ(ui.uploads().size(), 1u);
  EXPECT_EQ(ui.uploads()[0].rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(ui.uploads()[0].rgba[3], 255);  // opaque

  auto poster = cache.texture(ui.ctx(), "poster_vk");
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->name, "art_poster_vk");
  EXPECT_EQ(std::make_pair(poster->width, poster->height), std::make_pair(480, 270));
  auto sheet = cache.texture(ui.ctx(), "logo_anim");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(std::make_pair(sheet->width, sheet->height), std::make_pair(512, 512));
  // One decode for each of the three distinct names asked for so far.
  EXPECT_EQ(cache.decodes(), 3u);

  EXPECT_FALSE(cache.texture(ui.ctx(), "stk_nothing"));
  EXPECT_FALSE(cache.texture(ui.ctx(), "Stk_rocket"));
  EXPECT_EQ(cache.decodes(), 3u);  // unknown names are not decoded
}

TEST(ArtCache, NoTextureManagerGivesNothingAndCachesNothing) {
  // The texture manager is left unset here, while the memory and the repaint scheduler are filled
  // in as usual.
  uictx::SharedUi bare;
  bare.memory = std::make_shared<uictx::UiMemory>();
  bare.repaint = std::make_shared<uictx::RepaintScheduler>([] {});
  uictx::Context ctx(bare, uictx::kMainViewport);
  art::ArtCache cache;
  EXPECT_FALSE(cache.texture(ctx, "stk_bye"));
  arttest::TextureUi ui;
  EXPECT_TRUE(cache.texture(ui.ctx(), "stk_bye"));  // tried again, now with a manager
}

// The embedded pixels as our decoder gives them match Pillow's decoding of
// the same file (both run libwebp, through different bindings): the upload
// carries the picture, not a stand-in.
TEST(ArtCache, UploadedPixelsMatchPillow) {
  arttest::TextureUi ui;
  art::ArtCache cache;
  ASSERT_TRUE(cache.texture(ui.ctx(), "react_heart"));
  // This refers into the recorder's vector, which may move its elements when it grows, so no
  // further texture may be uploaded while it is in use.
  const auto& up = ui.uploads().at(0);
  auto b = art::asset_bytes("react_heart");
  const fs::path f = fs::temp_directory_path() / ("heart_" + std::to_string(::getpid()) + ".webp");
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
  int rc = -1;
  const std::string out = arttest::run_python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGBA')
for (x, y) in ((64, 64), (5, 5), (40, 50), (100, 30)):
    print(x, y, *im.getpixel((x, y)))
)",
                                              {f.string()}, &rc);
  fs::remove(f);
  ASSERT_EQ(rc, 0);
  std::istringstream in(out);
  int x, y, r, g, bl, a, n = 0;
  while (in >> x >> y >> r >> g >> bl >> a) {
    // Rows follow each other without padding, 128 pixels of 4 bytes each: the point (40, 50)
    // starts at (50 * 128 + 40) * 4 = 25,760.
    const std::size_t o = (static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)) * 4;
    // Colours may differ by 2 to allow for rounding in the conversion to RGB; alpha has to match
    // exactly.
    EXPECT_NEAR(up.rgba[o], r, 2) << x << "," << y;
    EXPECT_NEAR(up.rgba[o + 1], g, 2) << x << "," << y;
    EXPECT_NEAR(up.rgba[o + 2], bl, 2) << x << "," << y;
    EXPECT_EQ(up.rgba[o + 3], a);
    ++n;
  }
  // Without this count, empty output would skip the loop and pass.
  EXPECT_EQ(n, 4);
}

TEST(ArtDraw, StickerAndSheetFramesDrawWithTheirTextureAndRectangle) {
  arttest::TextureUi ui;
  art::ArtCache cache;  // the one App would hand to the screens
  // Each flag starts at the opposite of its expected result, so a drawing body that never ran
  // would fail the checks.
  bool still = false, frame = false, missing = true, anim = false;
  ui.frame([&] {
    still = art::draw_picture(ui.ctx(), cache, "stk_bye", 64);
    frame = art::draw_sheet_frame(ui.ctx(), cache, "react_burst_anim", 5, 48);
    missing = art::draw_sticker(ui.ctx(), cache, "stk_nothing", 64);
  });
  EXPECT_TRUE(still);
  EXPECT_TRUE(frame);
  EXPECT_FALSE(missing);
  // The pictures are cached by now, so these calls return the textures the frame was drawn with,
  // and their ids find the matching draw commands.
  auto bye = cache.texture(ui.ctx(), "stk_bye");
  auto burst = cache.texture(ui.ctx(), "react_burst_anim");
  ASSERT_TRUE(bye && burst);
  auto uv_still = ui.uvs_of(bye->id);
  // A quad is two triangles, and uvs_of returns one entry per index, hence 6 and not 4.
  ASSERT_EQ(uv_still.size(), 6u);  // one quad
  float umin = 1, umax = 0;
  // A still picture shows its whole texture, so the corners must span 0 to 1.
  for (auto v : uv_still) umin = std::min(umin, v.x), umax = std::max(umax, v.x);
  EXPECT_FLOAT_EQ(umin, 0);
  EXPECT_FLOAT_EQ(umax, 1);
  const auto want = art::sheet_frame_uv(5);
  for (auto v : ui.uvs_of(burst->id)) {
    EXPECT_TRUE(v.x == want.min.x || v.x == want.max.x) << v.x;
    EXPECT_TRUE(v.y == want.min.y || v.y == want.max.y) << v.y;
  }
  // An animated sticker at 400 ms shows frame 5 of its sheet.
  ui.frame([&] { anim = art::draw_sticker(ui.ctx(), cache, "stk_rocket", 64, 400.0); });
  EXPECT_TRUE(anim);
  // The still name with a time was drawn from the sheet "stk_rocket_anim". 400 ms / 80 ms is frame
  // 5, so the rectangle wanted above applies again.
  auto rocket = cache.texture(ui.ctx(), "stk_rocket_anim");
  auto uvs = ui.uvs_of(rocket->id);
  ASSERT_FALSE(uvs.empty());
  for (auto v : uvs) EXPECT_TRUE(v.x == want.min.x || v.x == want.max.x);
  // A sheet named directly, without a time, rests on its first frame.
  ui.frame([&] { EXPECT_TRUE(art::draw_sticker(ui.ctx(), cache, "stk_skull_anim", 64)); });
  auto skull = cache.texture(ui.ctx(), "stk_skull_anim");
  const auto first = art::sheet_frame_uv(0);
  // uvs_of sees the latest frame only, so each drawing is examined before the next one starts.
  auto suv = ui.uvs_of(skull->id);
  ASSERT_FALSE(suv.empty());
  for (auto v : suv) EXPECT_TRUE(v.x == first.min.x || v.x == first.max.x) << v.x;
}

}  // namespace
