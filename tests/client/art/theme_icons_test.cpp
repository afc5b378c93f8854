/*
 * Checks the theme pictures at three levels: as raw WebP bytes, as images read by Pillow, and as
 * textures served by ThemeIconCache. Codes 0 to 5 have a still and an animated sheet each, and
 * other codes fall back to the bytes of code 0. The cache keys by the code asked for, so a
 * fallback code gets its own texture with the same pixels.
 */
#include "theme_icons/theme_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "art_test_support.h"

namespace {

namespace fs = std::filesystem;

// Copies the bytes into a vector so that two pictures can be compared with ==.
std::vector<std::uint8_t> bytes_of(std::uint8_t code, bool animated) {
  auto b = theme_icons::theme_icon_bytes(code, animated);
  return {b.begin(), b.end()};
}

TEST(ThemeIcons, EachThemeHasItsOwnPicturesAndOtherCodesShareThemeZeros) {
  for (std::uint8_t c = 0; c < 6; ++c)
    for (bool anim : {false, true}) {
      auto b = bytes_of(c, anim);
      // The header checks below read the first 16 bytes, so the length has to be established
      // first.
      ASSERT_GT(b.size(), 16u) << int(c);
      EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
      EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WEBPVP8 ");  // simple lossy, no alpha
      // Comparing with lower codes only is enough to cover each pair once.
      for (std::uint8_t d = 0; d < c; ++d) EXPECT_NE(b, bytes_of(d, anim)) << int(c) << " vs " << int(d);
    }
  EXPECT_NE(bytes_of(2, false), bytes_of(2, true));
  for (unsigned c : {6u, 7u, 100u, 255u}) {
    EXPECT_EQ(bytes_of(static_cast<std::uint8_t>(c), false), bytes_of(0, false)) << c;
    EXPECT_EQ(bytes_of(static_cast<std::uint8_t>(c), true), bytes_of(0, true)) << c;
  }
}

TEST(ThemeIcons, PillowReadsStillsAt256AndSheetsAt512) {
  const fs::path dir = fs::temp_directory_path() / ("theme_icons_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (std::uint8_t c = 0; c < 6; ++c)
    for (bool anim : {false, true}) {
      auto b = bytes_of(c, anim);
      std::ofstream(dir / (std::to_string(c) + (anim ? "_anim" : "_still") + ".webp"), std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
  int rc = -1;
  const std::string out = arttest::run_python(R"(
import os, sys
from PIL import Image
d = sys.argv[1]
for f in sorted(os.listdir(d)):
    im = Image.open(os.path.join(d, f)); im.load()
    print(f[:-5], im.format, im.mode, im.size[0], im.size[1])
)",
                                              {dir.string()}, &rc);
  // Comes before the assertion, so the folder is gone even when the script fails.
  fs::remove_all(dir);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::string name, format, mode;
  int w = 0, h = 0, n = 0;
  while (in >> name >> format >> mode >> w >> h) {
    ++n;
    EXPECT_EQ(format, "WEBP");
    EXPECT_EQ(mode, "RGB");
    // The script prints file names without their extension, so the suffix tells sheets from
    // stills.
    const int side = name.ends_with("_anim") ? 512 : 256;
    EXPECT_EQ(w, side) << name;
    EXPECT_EQ(h, side) << name;
  }
  // Six codes in two forms; this also catches a script that printed nothing.
  EXPECT_EQ(n, 12);
}

TEST(ThemeIconCache, CodeSevenUploadsThemeZerosStillUnderItsOwnName) {
  arttest::TextureUi ui;
  theme_icons::ThemeIconCache cache;
  auto seven = cache.texture(ui.ctx(), 7, false);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->name, "theme_icon_7_static");
  EXPECT_EQ(std::make_pair(seven->width, seven->height), std::make_pair(256, 256));
  auto zero = cache.texture(ui.ctx(), 0, false);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->name, "theme_icon_0_static");
  EXPECT_NE(seven.get(), zero.get());  // an entry of its own
  ASSERT_EQ(ui.uploads().size(), 2u);
  // Two decodes of the same bytes: sharing happens in the source data and not in the cache.
  EXPECT_EQ(ui.uploads()[0].rgba, ui.uploads()[1].rgba);  // the same picture
}

TEST(ThemeIconCache, SecondCallIsServedFromTheCache) {
  arttest::TextureUi ui;
  theme_icons::ThemeIconCache cache;
  auto a = cache.texture(ui.ctx(), 3, true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "theme_icon_3_anim");
  EXPECT_EQ(cache.decodes(), 1u);
  auto b = cache.texture(ui.ctx(), 3, true);
  EXPECT_EQ(a.get(), b.get());
  // An unchanged count shows that the second call did not decode again.
  EXPECT_EQ(cache.decodes(), 1u);
  EXPECT_EQ(ui.uploads().size(), 1u);
}

TEST(ThemeIconCache, StillAndSheetAreTwoEntriesAndTwoTextures) {
  arttest::TextureUi ui;
  theme_icons::ThemeIconCache cache;
  for (std::uint8_t c = 0; c < 6; ++c) {
    auto still = cache.texture(ui.ctx(), c, false);
    auto sheet = cache.texture(ui.ctx(), c, true);
    ASSERT_TRUE(still && sheet) << int(c);
    EXPECT_NE(still->id, sheet->id);
    EXPECT_EQ(still->name, theme_icons::theme_icon_texture_name(c, false));
    EXPECT_EQ(sheet->name, "theme_icon_" + std::to_string(c) + "_anim");
    EXPECT_EQ(still->width, 256);
    EXPECT_EQ(sheet->width, 512);
  }
  // Each of the six codes costs one decode for the still and one for the sheet.
  EXPECT_EQ(cache.decodes(), 12u);
  EXPECT_EQ(ui.uploads().size(), 12u);
}

}  // namespace
