/*
 * Runs the picture decoder over fixture files, damaged copies and hand-made bytes, and the
 * baseline JPEG encoder over generated pixels. A decode ends either in an image of the requested
 * layout or in an error with a kind and a text, and the tests check both outcomes. Expected
 * results come from Pillow, run as a separate process, or are fixed here where a tolerance or a
 * simple rule is enough.
 */
#include "files/image_decode.h"

#include <gtest/gtest.h>

#include <random>

#include "files/jpeg_codec.h"
#include "files_support.h"

namespace {

using files::ImageError;
using files::PixelLayout;
using tal_test::fixture;

std::vector<std::uint8_t> read(const std::string& name) { return tal_test::read_bytes(fixture(name)); }

// Lossless formats: our pixels equal Pillow's, in both layouts.
TEST(ImageDecode, PixelsMatchPillow) {
  const char* names[] = {"small.png", "grey16.png", "anim.gif", "pic.webp", "pic.bmp", "pal.bmp"};
  for (const char* name : names) {
    for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
      const bool rgba = layout == PixelLayout::Rgba8;
      SCOPED_TRACE(std::string(name) + (rgba ? " RGBA" : " RGB"));
      const auto img = files::decode_image(read(name), layout);
      ASSERT_TRUE(img) << img.error().text;
      const auto expected = tal_test::pillow("pixels '" + fixture(name).string() + "' " + (rgba ? "RGBA" : "RGB"));
      ASSERT_FALSE(expected.is_null());
      EXPECT_EQ(img->width, expected["width"].get<std::uint32_t>());
      EXPECT_EQ(img->height, expected["height"].get<std::uint32_t>());
      EXPECT_EQ(img->layout, layout);
      EXPECT_TRUE(img->pixels == tal_test::unhex(expected["hex"])) << "pixels differ";
    }
  }
}

TEST(ImageDecode, TransparentGifPixelsAreBlackOrClear) {
  const auto rgb = files::decode_image(read("transparent.gif"), PixelLayout::Rgb8);
  const auto rgba = files::decode_image(read("transparent.gif"), PixelLayout::Rgba8);
  ASSERT_TRUE(rgb && rgba);
  // The 32 pixels are two transparent rows and the opaque rest. Since rows 0 and 1 cover indexes 0
  // to 15, a row is 8 pixels wide and the picture 4 high.
  ASSERT_EQ(rgb->width * rgb->height, 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const bool top = i < 16;  // rows 0 and 1 use the transparent index
    const std::vector<std::uint8_t> want_rgb = top ? std::vector<std::uint8_t>{0, 0, 0} : std::vector<std::uint8_t>{200, 100, 50};
    EXPECT_EQ(std::vector<std::uint8_t>(rgb->pixels.begin() + 3 * i, rgb->pixels.begin() + 3 * i + 3), want_rgb);
    EXPECT_EQ(rgba->pixels[4 * i + 3], top ? 0 : 255);
  }
}

TEST(ImageDecode, JpegPhotoAndCmyk) {
  const auto photo = files::decode_image(read("photo.jpg"), PixelLayout::Rgb8);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width, 4000u);
  EXPECT_EQ(photo->height, 3000u);
  EXPECT_EQ(photo->pixels.size(), 4000u * 3000u * 3u);

  // Pure cyan in CMYK (Pillow writes Adobe's inverted inks).
  const auto cmyk = files::decode_image(read("cmyk.jpg"), PixelLayout::Rgba8);
  ASSERT_TRUE(cmyk);
  // Full cyan ink absorbs red and leaves green and blue, so the ideal pixel is 0, 255, 255. JPEG
  // is lossy, hence the slack of 8 levels; alpha must be exactly 255 because the source has none.
  for (std::size_t i = 0; i < cmyk->pixels.size(); i += 4) {
    ASSERT_LE(cmyk->pixels[i], 8) << i;
    ASSERT_GE(cmyk->pixels[i + 1], 247) << i;
    ASSERT_GE(cmyk->pixels[i + 2], 247) << i;
    ASSERT_EQ(cmyk->pixels[i + 3], 255) << i;
  }
}

// Each fixture is under 1 KB and declares a picture of billions of pixels
// (Pillow's own bomb check confirms the declared sizes).
TEST(ImageDecode, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  const char* names[] = {"huge.png", "huge.jpg", "huge.gif", "huge.webp", "huge.bmp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto bytes = read(name);
    ASSERT_LT(bytes.size(), 1024u);
    const auto img = files::decode_image(bytes, PixelLayout::Rgba8);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, ImageError::Kind::TooLarge) << img.error().text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // and the rest of the message may vary.
    EXPECT_EQ(img.error().text.rfind("картинка слишком большая: ", 0), 0u) << img.error().text;
  }
}

TEST(ImageDecode, LimitsAreInclusive) {
  const auto png = read("small.png");  // 40 x 20
  // 40 x 20 is exactly 800 pixels. The second row fails on the side alone (40 > 39) and the third
  // on the pixel count alone (800 > 799), so each limit is shown to work without the other.
  struct Case {
    files::ImageLimits limits;
    bool ok;
  } cases[] = {
      {{40, 800}, true}, {{39, 800}, false}, {{40, 799}, false}, {{16'384, 50'000'000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limits.max_side << " " << c.limits.max_pixels);
    const auto img = files::decode_image(png, PixelLayout::Rgb8, c.limits);
    EXPECT_EQ(img.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(img.error().kind, ImageError::Kind::TooLarge);
    }
  }
}

TEST(ImageDecode, UnknownBrokenAndUnsupported) {
  // Begins with the JPEG signature, so the format is recognised and the failure comes from the
  // JPEG decoder: Broken, not Unknown.
  auto jpeg_garbage = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x13, 0x37};
  auto png_cut = read("small.png");
  // 40 bytes keep the 8-byte PNG signature and the whole 25-byte IHDR chunk, so the size can still
  // be read and the damage shows only after the header.
  png_cut.resize(40);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ImageError::Kind kind;
    const char* text_prefix;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, ImageError::Kind::Unknown, "формат картинки не распознан"},
      {"empty", {}, ImageError::Kind::Unknown, "формат картинки не распознан"},
      {"jpeg garbage", jpeg_garbage, ImageError::Kind::Broken, "libjpeg fatal error: "},
      {"cut png", png_cut, ImageError::Kind::Broken, "картинка повреждена: libpng: "},
      {"animated webp", read("anim.webp"), ImageError::Kind::Unsupported, "вид картинки не поддерживается: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = files::decode_image(c.bytes, PixelLayout::Rgb8);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind, c.kind);
    EXPECT_EQ(img.error().text.rfind(c.text_prefix, 0), 0u) << img.error().text;
  }
}

// Damaged copies of every fixture: any outcome but a crash (run under ASan
// and UBSan in the sanitizer build); a decoded picture has the buffer its
// size promises.
TEST(ImageDecode, DamagedFilesNeverCrash) {
  const char* names[] = {"small.png", "grey16.png", "anim.gif", "transparent.gif", "pic.webp", "pic.bmp",
                         "pal.bmp", "cmyk.jpg", "progressive.jpg"};
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(99);
  int decoded = 0, refused = 0;
  for (const char* name : names) {
    const auto original = read(name);
    for (int round = 0; round < 150; ++round) {
      auto bytes = original;
      const int flips = 1 + round % 8;
      for (int i = 0; i < flips; ++i) {
        // Every third round may overwrite the first two bytes too. The others leave them alone, so
        // that more of the copies are still recognised and get deep into a decoder instead of
        // being refused as unknown.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(round % 3 == 0 ? 0 : 2, bytes.size() - 1)(rng);
        bytes[at] = static_cast<std::uint8_t>(rng());
      }
      // Every fifth round also cuts the file, to at least one byte. This comes after the
      // overwriting because the positions above are drawn from the full length.
      if (round % 5 == 0) bytes.resize(std::uniform_int_distribution<std::size_t>(1, bytes.size())(rng));
      // The low limits bound the memory of one decode: damage to a size field may declare a huge
      // picture, and at most 4,000,000 pixels can get through.
      const auto img = files::decode_image(bytes, round % 2 ? PixelLayout::Rgba8 : PixelLayout::Rgb8,
                                           files::ImageLimits{4096, 4'000'000});
      if (img) {
        ++decoded;
        ASSERT_EQ(img->pixels.size(), static_cast<std::size_t>(img->width) * img->height * img->channels());
      } else {
        ++refused;
        EXPECT_FALSE(img.error().text.empty());
      }
    }
  }
  // Both outcomes must occur, or one of the branches above has checked nothing.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

TEST(JpegEncode, BaselineThatPillowReads) {
  // 33 x 17 is not a multiple of the 8-pixel JPEG block in either direction, so the encoder has to
  // fill partial blocks at the right and bottom edges.
  files::Image img{33, 17, PixelLayout::Rgb8, {}};
  for (std::size_t i = 0; i < 33 * 17 * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  const auto jpeg = files::encode_jpeg_baseline(img, 70);
  ASSERT_TRUE(jpeg);
  tal_test::ScratchDir dir;
  tal_test::write_bytes(dir.path() / "out.jpg", *jpeg);
  const auto info = tal_test::pillow("info '" + (dir.path() / "out.jpg").string() + "'");
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["width"], 33);
  EXPECT_EQ(info["height"], 17);
  EXPECT_FALSE(info["progressive"].get<bool>());

  // The buffer has the right size for 2 x 2 RGBA (16 bytes), so the layout is the only reason to
  // refuse it.
  files::Image rgba{2, 2, PixelLayout::Rgba8, std::vector<std::uint8_t>(16, 0)};
  EXPECT_FALSE(files::encode_jpeg_baseline(rgba, 70));
}

}  // namespace
