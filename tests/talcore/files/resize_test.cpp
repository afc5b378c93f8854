/*
 * Checks the steps that shrink or enlarge a picture: computing the target size inside a square
 * box, resampling to a given size, and dropping alpha. The size rule is tested on fixed numbers,
 * the resampling against Pillow's output.
 */
#include "files/resize.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "files_support.h"

namespace {

using files::fit_in_box;

TEST(Resize, FitInBox) {
  // The longer side becomes the box and the other follows in proportion, but never below 1. For
  // 300 x 200 in 64 the height is 200 * 64 / 300 = 42.67, so 43; for 1 x 1000 in 256 the width is
  // 0.256, raised to 1.
  struct Case {
    std::uint32_t w, h, box, ew, eh;
  } cases[] = {
      {4000, 3000, 256, 256, 192}, {4000, 3000, 64, 64, 48}, {40, 20, 256, 256, 128}, {256, 256, 256, 256, 256},
      {256, 100, 256, 256, 100},   {1, 1000, 256, 1, 256},   {1000, 1, 256, 256, 1},   {3, 1000, 256, 1, 256},
      {300, 200, 64, 64, 43},      {10, 5, 3, 3, 2},  // 1.5 rounds away from zero
      {2, 1, 3, 3, 2},             {33, 17, 256, 256, 132},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.box);
    EXPECT_EQ(fit_in_box(c.w, c.h, c.box), std::make_pair(c.ew, c.eh));
  }
}

// Pillow's bilinear resampling is the same triangle filter with a support
// that widens on reduction; only its fixed-point rounding differs.
TEST(Resize, AgreesWithPillowBilinear) {
  const auto png = tal_test::read_bytes(tal_test::fixture("resize.png"));  // 97 x 61 noise
  const auto source = files::decode_image(png, files::PixelLayout::Rgb8);
  ASSERT_TRUE(source);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{23, 17}, {48, 30}, {150, 90}, {97, 61}, {1, 1}, {200, 3}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto ours = files::resize_triangle(*source, w, h);
    const auto theirs = tal_test::pillow("resize '" + tal_test::fixture("resize.png").string() + "' " +
                                         std::to_string(w) + " " + std::to_string(h));
    ASSERT_FALSE(theirs.is_null());
    const auto expected = tal_test::unhex(theirs["hex"]);
    ASSERT_EQ(ours.pixels.size(), expected.size());
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap.
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(ours.pixels[i] - expected[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(Resize, ToRgbDropsAlphaWithoutBlending) {
  // The first pixel is fully transparent and still keeps its colour 10, 20, 30.
  files::Image rgba{2, 1, files::PixelLayout::Rgba8, {10, 20, 30, 0, 40, 50, 60, 128}};
  const auto rgb = files::to_rgb(rgba);
  EXPECT_EQ(rgb.layout, files::PixelLayout::Rgb8);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
}

}  // namespace
