// Compression to a byte budget and the Lanczos3 filter, against Pillow:
// Pillow makes the photos, says which step a photo must end at (its own PNG
// and JPEG sizes, with wide margins to the budget), reads what we produce
// and compares the pixels with its own LANCZOS resize.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "art_test_support.h"
#include "fixture_cache.h"
#include "files/fnv1a.h"
#include "files/resize.h"
#include "textures/avatar/avatar.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class Compress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tex_compress_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // For each 4000 x 3000 photo: the sizes Pillow gets for the PNG of the
    // LANCZOS fit within 1000, the JPEG q75 of it, the JPEG q75 of that
    // fitted within 500 with BILINEAR (lines "sizes <name> p j h"). Drawn
    // once per build folder (some seconds of Pillow), kept with its output.
    static const std::string script = R"(
import io, os, sys
import numpy as np
from PIL import Image, ImageDraw
d = sys.argv[1]
rng = np.random.default_rng(1)
y, x = np.mgrid[0:3000, 0:4000]
checks = np.stack([x * 255 // 3999, y * 255 // 2999, (x // 40 + y // 40) % 2 * 120 + 60], -1).astype(np.float32)
def save(a, name, q):
    Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(os.path.join(d, name), quality=q)
save(checks + rng.normal(0, 10, checks.shape), 'noisy.jpg', 85)
blocks = Image.new('RGB', (4000, 3000), (30, 90, 200))
ImageDraw.Draw(blocks).rectangle((800, 600, 2400, 2000), fill=(240, 200, 20))
blocks.save(os.path.join(d, 'flat.jpg'), quality=95)
save(np.array(blocks).astype(np.float32) + rng.normal(0, 3, (3000, 4000, 3)), 'blocks.jpg', 90)
for name in ('flat.jpg', 'noisy.jpg', 'blocks.jpg'):
    im = Image.open(os.path.join(d, name)).convert('RGB')
    r = im.resize((1000, 750), Image.LANCZOS)
    sizes = []
    for pic, fmt in ((r, 'PNG'), (r, 'JPEG'), (r.resize((500, 375), Image.BILINEAR), 'JPEG')):
        b = io.BytesIO(); pic.save(b, fmt, quality=75); sizes.append(len(b.getvalue()))
    print('sizes', name, *sizes)
# Noise does not compress: a 3 MB PNG, a transparent PNG above 10 MiB.
Image.fromarray(rng.integers(0, 256, (1000, 1000, 3), dtype=np.uint8)).save(os.path.join(d, 'noise_3mb.png'))
a = rng.integers(0, 256, (1700, 1700, 4), dtype=np.uint8)
Image.fromarray(a, 'RGBA').save(os.path.join(d, 'noise_rgba.png'))
# Transparent, smooth: its PNG fits a tight budget when fitted.
g = np.zeros((2000, 2000, 4), np.uint8); g[..., 0] = 200; g[..., 3] = (np.mgrid[0:2000, 0:2000][1] // 8).astype(np.uint8)
Image.fromarray(g, 'RGBA').save(os.path.join(d, 'alpha_smooth.png'))
Image.new('L', (20000, 10), 0).save(os.path.join(d, 'wide_20000.png'))
# For the Lanczos comparison: sharp content, reduced and enlarged.
Image.fromarray(rng.integers(0, 256, (300, 400, 3), dtype=np.uint8)).resize((400, 300), Image.NEAREST).save(os.path.join(d, 'sharp.png'))
checks_small = Image.fromarray(checks[::10, ::10].astype(np.uint8))
checks_small.save(os.path.join(d, 'checks.png'))
for src, w, h in (('sharp.png', 256, 192), ('sharp.png', 97, 41), ('checks.png', 256, 256), ('checks.png', 1000, 750)):
    Image.open(os.path.join(d, src)).convert('RGB').resize((w, h), Image.LANCZOS).save(os.path.join(d, 'lz_%s_%dx%d.png' % (src[:-4], w, h)))
print('ok')
)";
    std::string failure;
    fixtures_ = tal_test::cached_fixture("compress-photos", script, [&](const fs::path& d) {
      int rc = -1;
      const std::string out = arttest::run_python(script, {d.string()}, &rc);
      if (rc != 0) failure = out;
      else write_file(d / "pillow.out", std::vector<std::uint8_t>(out.begin(), out.end()));
      return rc == 0;
    });
    ASSERT_FALSE(fixtures_.empty()) << failure;
    const auto bytes = read_bytes(fixtures_ / "pillow.out");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string word, name;
    while (lines >> word) {
      if (word != "sizes") continue;
      std::array<std::uint64_t, 3> s{};
      lines >> name >> s[0] >> s[1] >> s[2];
      pillow_sizes_[name] = s;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::vector<std::uint8_t> file(const std::string& name) { return read_bytes(fixtures_ / name); }
  static fs::path path(const std::string& name) { return fixtures_ / name; }

  // Pillow's reading of a file: "FORMAT MODE W H".
  static std::string pillow_info(const std::vector<std::uint8_t>& bytes) {
    const auto p = dir_ / "probe.bin";
    write_file(p, bytes);
    int rc = -1;
    auto out = arttest::run_python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                   "print(im.format, im.mode, im.size[0], im.size[1])\n",
                                   {p.string()}, &rc);
    EXPECT_EQ(rc, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The largest (or, `mean` set, the mean) channel difference between a
  // file and Pillow's LANCZOS resize of the source to the same size (both
  // read by Pillow as RGB).
  static double pillow_lanczos_diff(const std::vector<std::uint8_t>& bytes, const std::string& source, bool mean = false) {
    const auto p = dir_ / "probe_out.bin";
    write_file(p, bytes);
    int rc = -1;
    auto out = arttest::run_python(
        "import sys\nimport numpy as np\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "ref = Image.open(sys.argv[2]).convert('RGB').resize(im.size, Image.LANCZOS)\n"
        "d = np.abs(np.asarray(im, np.int16) - np.asarray(ref, np.int16))\n"
        "print(d.mean() if sys.argv[3] == 'mean' else d.max())\n",
        {p.string(), path(source).string(), mean ? "mean" : "max"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    return std::stod(out);
  }
  static inline fs::path dir_;       // this process's probes
  static inline fs::path fixtures_;  // the shared pictures (read only)
  static inline std::map<std::string, std::array<std::uint64_t, 3>> pillow_sizes_;
};

constexpr std::uint64_t kFeedbackBudget = 57'344;

TEST_F(Compress, InputsWithinTheBudgetComeBackUntouched) {
  EXPECT_EQ(avatar::compress_to_limit({}, 256, 10), std::vector<std::uint8_t>{});
  const auto photo = file("noise_3mb.png");
  ASSERT_GT(photo.size(), 3'000'000u);
  EXPECT_EQ(avatar::compress_to_limit(photo, 256, 10'485'760), photo);
  // Not decoded at all: bytes that are no picture, within the budget.
  const std::vector<std::uint8_t> junk{'n', 'o', 'p', 'e'};
  EXPECT_EQ(avatar::compress_to_limit(junk, 256, 4), junk);
  EXPECT_FALSE(avatar::compress_to_limit(junk, 256, 3));
}

TEST_F(Compress, A4000x3000PhotoEndsAtTheStepPillowSaysFits) {
  struct Case {
    const char* name;
    int step;  // 4 PNG, 5 JPEG, 6 half-size JPEG
    const char* info;
  };
  const Case cases[] = {
      {"flat.jpg", 4, "PNG RGB 1000 750"},
      {"blocks.jpg", 5, "JPEG RGB 1000 750"},
      {"noisy.jpg", 6, "JPEG RGB 500 375"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = file(c.name);
    ASSERT_GT(input.size(), kFeedbackBudget);
    // The case is well posed: Pillow's sizes are far from the budget on
    // both sides, and the first that fits is the expected step.
    const auto sizes = pillow_sizes_.at(c.name);
    int pillow_step = 7;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(sizes[i] * 10 < kFeedbackBudget * 8 || sizes[i] * 10 > kFeedbackBudget * 12) << sizes[i];
      if (pillow_step == 7 && sizes[i] <= kFeedbackBudget) pillow_step = 4 + i;
    }
    ASSERT_EQ(pillow_step, c.step);

    const auto out = avatar::compress_to_limit(input, 1000, kFeedbackBudget);
    ASSERT_TRUE(out);
    EXPECT_LE(out->size(), kFeedbackBudget);
    EXPECT_EQ(pillow_info(*out), c.info);
    // A JPEG source goes on as three channels: no alpha gained.
    if (c.step == 4) { EXPECT_LE(pillow_lanczos_diff(*out, c.name), 2); }
    if (c.step == 5) { EXPECT_LE(pillow_lanczos_diff(*out, c.name, true), 2.0); }  // JPEG q75 loss on top
  }
}

TEST_F(Compress, AlphaIsKeptInPngAndLostOnlyAsJpeg) {
  // Fits as PNG once fitted: four channels stay.
  const auto smooth = file("alpha_smooth.png");
  ASSERT_GT(smooth.size(), 5'000u);
  const auto png = avatar::compress_to_limit(smooth, 256, 5'000);
  ASSERT_TRUE(png);
  EXPECT_EQ(pillow_info(*png), "PNG RGBA 256 256");
  // Noise with noisy alpha above 10 MiB: the 256 x 256 RGBA PNG is 262 KB,
  // over a 100,000-byte budget; only the JPEG fits, without alpha.
  const auto noisy = file("noise_rgba.png");
  ASSERT_GT(noisy.size(), 10'485'760u);
  const auto jpeg = avatar::compress_to_limit(noisy, 256, 100'000);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(pillow_info(*jpeg), "JPEG RGB 256 256");
  // The profile's budget keeps it as PNG with its alpha.
  const auto profile = avatar::compress_to_limit(noisy, 256, 10'485'760);
  ASSERT_TRUE(profile);
  EXPECT_EQ(pillow_info(*profile), "PNG RGBA 256 256");
}

TEST_F(Compress, RefusedAndImpossibleGiveNothing) {
  const auto wide = file("wide_20000.png");
  ASSERT_GT(wide.size(), 64u);
  EXPECT_FALSE(avatar::compress_to_limit(wide, 256, 64));
  // Decodes, but not even the half-size JPEG fits 200 bytes.
  EXPECT_FALSE(avatar::compress_to_limit(file("noisy.jpg"), 1000, 200));
  auto cut = file("noise_3mb.png");
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(avatar::compress_to_limit(cut, 256, 1000));
}

TEST(CompressHalfSide, SmallPicturesAreEnlargedToTheHalfSide) {
  files::Image p{100, 100, files::PixelLayout::Rgb8, std::vector<std::uint8_t>(100 * 100 * 3, 77)};
  const auto half = avatar::fit_to_half_side(p, 1000);
  EXPECT_EQ(std::make_pair(half.width, half.height), std::make_pair(500u, 500u));
  EXPECT_EQ(half.pixels[3 * 250 * 500 + 3 * 250], 77);
  files::Image wide{1000, 750, files::PixelLayout::Rgba8, std::vector<std::uint8_t>(1000 * 750 * 4, 9)};
  const auto down = avatar::fit_to_half_side(wide, 1000);
  EXPECT_EQ(std::make_pair(down.width, down.height), std::make_pair(500u, 375u));
  EXPECT_EQ(down.layout, files::PixelLayout::Rgba8);
  EXPECT_EQ(std::make_pair(avatar::fit_to_half_side(p, 256).width, avatar::fit_to_half_side(p, 256).height),
            std::make_pair(128u, 128u));
}

TEST_F(Compress, Lanczos3AgreesWithPillowWithinTwo) {
  struct Case {
    const char* source;
    std::uint32_t w, h;
  };
  for (const Case c : {Case{"sharp.png", 256, 192}, Case{"sharp.png", 97, 41}, Case{"checks.png", 256, 256},
                       Case{"checks.png", 1000, 750}}) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.w));
    auto src = avatar::decode_image(file(c.source));
    ASSERT_TRUE(src);
    const auto ours = files::resize_lanczos3(files::to_rgb(*src), c.w, c.h);
    std::string ref_name = std::string("lz_") + std::string(c.source).substr(0, std::strlen(c.source) - 4) + "_" +
                           std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    auto ref = avatar::decode_image(file(ref_name));
    ASSERT_TRUE(ref);
    ASSERT_EQ(std::make_pair(ours.width, ours.height), std::make_pair(ref->width, ref->height));
    int worst = 0;
    for (std::size_t i = 0; i < std::size_t{c.w} * c.h; ++i)
      for (int ch = 0; ch < 3; ++ch)
        worst = std::max(worst, std::abs(int(ours.pixels[i * 3 + ch]) - int(ref->pixels[i * 4 + ch])));
    EXPECT_LE(worst, 2);
  }
}

}  // namespace

namespace {

TEST(GifFrameCap, AThousandFramesDecodeAndOneMoreGivesNothing) {
  const auto dir = fs::temp_directory_path() / ("tex_gifcap_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int rc = -1;
  const auto out = arttest::run_python(R"(
import os, sys
from PIL import Image
for n in (1000, 1001):
    frames = [Image.new('P', (2, 2), i % 2) for i in range(n)]
    for f in frames: f.putpalette([255, 0, 0, 0, 0, 255] + [0] * 762)
    frames[0].save(os.path.join(sys.argv[1], '%d.gif' % n), save_all=True, append_images=frames[1:], duration=20, optimize=False)
    assert Image.open(os.path.join(sys.argv[1], '%d.gif' % n)).n_frames == n
)",
                                       {dir.string()}, &rc);
  ASSERT_EQ(rc, 0) << out;
  const auto thousand = avatar::decode_gif_frames(read_bytes(dir / "1000.gif"));
  ASSERT_TRUE(thousand);
  EXPECT_EQ(thousand->size(), 1000u);
  EXPECT_FALSE(avatar::decode_gif_frames(read_bytes(dir / "1001.gif")));
  fs::remove_all(dir);
}

}  // namespace
