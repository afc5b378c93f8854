// QR pictures of PIN links, read back by an outside decoder (zbarimg).

#include "deeplink/pin_qr.h"

#include <gtest/gtest.h>

#include "deeplink/invite_link.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The picture as a binary PPM, which zbarimg reads.
void write_ppm(const fs::path& file, const deeplink::QrImage& img) {
  std::string bytes = "P6\n" + std::to_string(img.side) + " " + std::to_string(img.side) + "\n255\n";
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) bytes.append(reinterpret_cast<const char*>(&img.rgba[i]), 3);
  tal_test::write_file(file, bytes);
}

std::string zbar(const fs::path& file) {
  std::string out;
  FILE* p = ::popen(("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(PinQr, DecodesToTheExactLink) {
  tal_test::ScratchDir dir;
  for (const std::string& link : {deeplink::build_pin_link("12345678", "10.0.0.5:7001"),
                                  deeplink::build_pin_link("00000001", ""),
                                  deeplink::build_pin_link("87654321", "Сервер.рф:7001")}) {
    SCOPED_TRACE(link);
    const auto img = deeplink::pin_qr_image(link);
    EXPECT_EQ(img.text, link);
    ASSERT_GT(img.modules, 0);
    EXPECT_EQ(img.side, (img.modules + 6) * 6);
    ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(img.side) * img.side * 4);
    // The 18-pixel border is white and every pixel opaque.
    for (int y = 0; y < img.side; ++y)
      for (int x = 0; x < img.side; ++x) {
        const std::uint8_t* px = &img.rgba[(static_cast<std::size_t>(y) * img.side + x) * 4];
        ASSERT_EQ(px[3], 255);
        if (x < 18 || y < 18 || x >= img.side - 18 || y >= img.side - 18) ASSERT_EQ(px[0], 255) << x << "," << y;
      }
    const fs::path file = dir.path() / "qr.ppm";
    write_ppm(file, img);
    EXPECT_EQ(zbar(file), link + "\n");
  }
}

TEST(PinQr, ATooLongLinkGivesTheSecondOrigin) {
  const auto img = deeplink::pin_qr_image(std::string(5000, 'x'));
  EXPECT_EQ(img.text, deeplink::second_web_origin());
  tal_test::ScratchDir dir;
  write_ppm(dir.path() / "qr.ppm", img);
  EXPECT_EQ(zbar(dir.path() / "qr.ppm"), deeplink::second_web_origin() + "\n");
}

}  // namespace
