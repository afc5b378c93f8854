// QR pictures of PIN links, read back by an outside decoder (zbarimg).

#include "deeplink/pin_qr.h"

#include <gtest/gtest.h>

#include "deeplink/invite_link.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The picture as a binary PPM, which zbarimg reads.
void write_ppm(const fs::path& file, const deeplink::QrImage& img) {
  // The P6 header gives width, height and the largest sample value, then raw RGB follows. PPM has
  // no alpha, so the loop takes three bytes out of every four.
  std::string bytes = "P6\n" + std::to_string(img.side) + " " + std::to_string(img.side) + "\n255\n";
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) bytes.append(reinterpret_cast<const char*>(&img.rgba[i]), 3);
  tal_test::write_file(file, bytes);
}

std::string zbar(const fs::path& file) {
  std::string out;
  // Error output is dropped and the exit status is not looked at. A picture that cannot be read
  // therefore shows up as empty text, which fails the comparison in the caller.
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
  // The three links cover a server with a port, a PIN whose leading zeros must survive, and a host
  // name with non-ASCII letters.
  for (const std::string& link : {deeplink::build_pin_link("12345678", "10.0.0.5:7001"),
                                  deeplink::build_pin_link("00000001", ""),
                                  deeplink::build_pin_link("87654321", "Сервер.рф:7001")}) {
    SCOPED_TRACE(link);
    const auto img = deeplink::pin_qr_image(link);
    EXPECT_EQ(img.text, link);
    ASSERT_GT(img.modules, 0);
    // Three modules of border on each side make the 6, and each module is 6 pixels wide. The
    // smallest QR code has 21 modules, giving (21 + 6) * 6 = 162 pixels with a border of 3 * 6 =
    // 18.
    EXPECT_EQ(img.side, (img.modules + 6) * 6);
    // The pixel loop indexes the buffer by side, so a wrong size must stop the test before it
    // reads.
    ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(img.side) * img.side * 4);
    // The 18-pixel border is white and every pixel opaque.
    for (int y = 0; y < img.side; ++y)
      for (int x = 0; x < img.side; ++x) {
        const std::uint8_t* px = &img.rgba[(static_cast<std::size_t>(y) * img.side + x) * 4];
        ASSERT_EQ(px[3], 255);
        if (x < 18 || y < 18 || x >= img.side - 18 || y >= img.side - 18) { ASSERT_EQ(px[0], 255) << x << "," << y; }
      }
    const fs::path file = dir.path() / "qr.ppm";
    write_ppm(file, img);
    // zbarimg ends each decoded symbol with a newline, which is not part of the link.
    EXPECT_EQ(zbar(file), link + "\n");
  }
}

TEST(PinQr, ATooLongLinkGivesTheSecondOrigin) {
  // The largest QR code holds fewer than 3000 bytes, so 5000 cannot fit. The text field must name
  // what was really encoded, not what was asked for.
  const auto img = deeplink::pin_qr_image(std::string(5000, 'x'));
  EXPECT_EQ(img.text, deeplink::second_web_origin());
  tal_test::ScratchDir dir;
  write_ppm(dir.path() / "qr.ppm", img);
  EXPECT_EQ(zbar(dir.path() / "qr.ppm"), deeplink::second_web_origin() + "\n");
}

}  // namespace

#include "deeplink/pin_window.h"

namespace {

TEST(PinWindow, StatesAsTheTableSays) {
  using State = deeplink::PinWindowView::State;
  using std::chrono::milliseconds;
  // The current time is passed to the function as an argument, so the five-second limit is tested
  // at exact milliseconds without waiting.
  const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  // The second field is the channel, matched against the 7 passed below. A PIN for channel 8 or
  // one that is not 8 characters long counts as no PIN, and the request time then decides the
  // state.
  const state::ChannelPinInfo ours{"12345678", 7, 0}, other{"87654321", 8, 0}, short_pin{"1234567", 7, 0},
      long_pin{"123456789", 7, 0};
  struct Case {
    const char* what;
    std::optional<state::ChannelPinInfo> pin;
    std::optional<std::chrono::steady_clock::time_point> requested;
    milliseconds elapsed;
    State state;
  } cases[] = {
      {"a PIN for this channel", ours, std::nullopt, milliseconds(0), State::Shown},
      {"a PIN for another channel, fresh request", other, t0, milliseconds(100), State::Requesting},
      {"4.999 s is still 4 whole seconds", std::nullopt, t0, milliseconds(4999), State::Requesting},
      {"5 s without an answer", std::nullopt, t0, milliseconds(5000), State::NoAnswer},
      {"no request at all", other, std::nullopt, milliseconds(0), State::NoAnswer},
      {"7 characters are no PIN", short_pin, t0, milliseconds(0), State::Requesting},
      {"9 characters are no PIN", long_pin, std::nullopt, milliseconds(0), State::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = deeplink::decide_pin_window(c.pin, 7, c.requested, t0 + c.elapsed, "h:7001");
    EXPECT_EQ(v.state, c.state);
    // A repaint is asked for only while waiting, because that is the one state that changes by
    // time alone, at five seconds.
    EXPECT_EQ(v.repaint_after_s.has_value(), c.state == State::Requesting);
  }
  const auto shown = deeplink::decide_pin_window(ours, 7, std::nullopt, t0, "h:7001");
  EXPECT_EQ(shown.display, "1234-5678");
  EXPECT_EQ(shown.link, deeplink::web_origin() + "/join#p=12345678&s=h:7001");
  // An empty server leaves the "&s=" part out of the link altogether.
  EXPECT_EQ(deeplink::decide_pin_window(ours, 7, std::nullopt, t0, "").link, deeplink::web_origin() + "/join#p=12345678");
}

}  // namespace
