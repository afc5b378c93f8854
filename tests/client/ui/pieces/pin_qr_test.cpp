// The PIN block: the join link with and without a server, the countdown's
// hours and two-digit minutes, and the QR texture (nearest sampling, made
// again only when the link changes) drawn over the 210-point square.

#include "ui/pieces/pin_qr.h"

#include <gtest/gtest.h>

#include "art_test_support.h"
#include "deeplink/invite_link.h"
#include "imgui.h"

namespace {

// The dashed PIN is for display only; the link takes the bare digits. An empty server leaves out
// the whole "&s=" part.
TEST(PinQr, LinkWithAndWithoutTheServer) {
  const std::string origin = deeplink::web_origin();
  EXPECT_EQ(ui::decide_pin_qr("1234-5678", "12345678", "", 0, 0).link, origin + "/join#p=12345678");
  EXPECT_EQ(ui::decide_pin_qr("1234-5678", "12345678", "10.0.0.5:7001", 0, 0).link,
            origin + "/join#p=12345678&s=10.0.0.5:7001");
  EXPECT_EQ(ui::decide_pin_qr("1234-5678", "12345678", "", 0, 0).display, "1234-5678");
}

TEST(PinQr, Countdown) {
  constexpr std::uint64_t now = 1'765'000'000'000;
  struct Case {
    const char* name;
    std::uint64_t expiry;
    const char* hours_minutes;
  };
  // Time is cut down to whole minutes: 59 min 59 s gives "0 ч 59", and the 30 s after 25 h vanish.
  // Hours run past 24 without turning into days. A past expiry must give zero, since the unsigned
  // difference of now - 1 and now would wrap to a huge number.
  const Case cases[] = {
      {"2 h 05", now + (2 * 3600 + 5 * 60) * 1000ull, "2 ч 05"},
      {"past", now - 1, "0 ч 00"},
      {"exactly now", now, "0 ч 00"},
      {"59 min 59 s", now + (59 * 60 + 59) * 1000ull, "0 ч 59"},
      {"25 h 00 min 30 s", now + (25 * 3600 + 30) * 1000ull, "25 ч 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::pin_countdown_text(c.expiry, now),
              std::string("Пин обновится через ") + c.hours_minutes + " мин. Кто уже вошёл — остаётся.");
  }
}

TEST(PinQr, TextureIsNearestAndRemadeOnlyWhenTheLinkChanges) {
  arttest::TextureUi ui;
  auto v = ui::decide_pin_qr("1234-5678", "12345678", "", 0, 0);
  // Captures v by reference, so assigning a new view below changes what the next frame draws.
  auto draw = [&] {
    ImGui::SetNextWindowSize(ImVec2(320, 420));
    ImGui::Begin("pin");
    ui::draw_pin_qr(ui.ctx(), v);
    ImGui::End();
  };
  // Two frames with one link must make one upload: the second frame reuses the texture.
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_EQ(ui.uploads().size(), 1u);
  EXPECT_EQ(ui.uploads()[0].filter, uictx::TextureFilter::Nearest);
  EXPECT_GT(ui.uploads()[0].width, 0);
  EXPECT_EQ(ui.uploads()[0].width, ui.uploads()[0].height);
  // The picture spans the whole square: texture coordinates 0..1.
  const auto uvs = ui.uvs_of(ui.uploads()[0].id);
  ASSERT_FALSE(uvs.empty());
  // The bounds start reversed, so the first coordinate sets both; the check above rules out an
  // empty list.
  float umin = 1, umax = 0;
  for (auto uv : uvs) {
    umin = std::min(umin, uv.x);
    umax = std::max(umax, uv.x);
  }
  EXPECT_EQ(umin, 0.0f);
  EXPECT_EQ(umax, 1.0f);
  // The PIN stays and only the server is added, which still changes the link. Two more frames
  // bring the total to two uploads, not three.
  v = ui::decide_pin_qr("1234-5678", "12345678", "10.0.0.5:7001", 0, 0);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(ui.uploads().size(), 2u);
}

}  // namespace
