// The styled widgets: the numbers they paint with, and how they behave in a
// headless frame (allocation, clicks, the switch's one change per click).

#include <gtest/gtest.h>

#include <cmath>

#include "headless_ui.h"
#include "imgui_internal.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "uictx/item_registry.h"

namespace {

using theme::Colour;
using theme::Palette;

// Turns a colour into "r,g,b,a" so that one EXPECT_EQ covers all four channels and a failure shows
// the numbers.
std::string show_colour(Colour c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

TEST(WidgetNumbers, PillRadius) {
  struct Case {
    float h, r;
  };
  // A 1-point text makes a 7-point pill: radius 4 (3.5 rounded up).
  for (const Case c : {Case{7, 4}, Case{1, 1}, Case{0, 1}, Case{20, 10}, Case{21, 11}, Case{254, 127}, Case{1000, 127}}) {
    SCOPED_TRACE(c.h);
    EXPECT_EQ(theme::pill_radius(c.h), c.r);
  }
}

TEST(WidgetNumbers, PillAndChipColours) {
  const Colour c = theme::from_hex(0x46C46E);
  // Tag pills and chips fade the colour itself, so what lies behind shows through; the icon pill's
  // fill is mixed into BG instead, and its outline is the colour at full strength.
  EXPECT_EQ(show_colour(theme::tag_pill_colours(c).fill), show_colour(theme::fade(c, 0.16f)));
  EXPECT_EQ(show_colour(theme::tag_pill_colours(c).outline), show_colour(theme::fade(c, 0.55f)));
  EXPECT_EQ(show_colour(theme::icon_pill_colours(c).fill), show_colour(theme::mix(Palette::BG, c, 0.18f)));
  EXPECT_EQ(show_colour(theme::icon_pill_colours(c).outline), show_colour(c));
  // A plain chip (h = 0) keeps 0.14 / 0.5; fully hovered 0.26 / 0.8.
  EXPECT_EQ(show_colour(theme::icon_chip_colours(c, 0).fill), show_colour(theme::fade(c, 0.14f)));
  EXPECT_EQ(show_colour(theme::icon_chip_colours(c, 0).outline), show_colour(theme::fade(c, 0.5f)));
  EXPECT_EQ(show_colour(theme::icon_chip_colours(c, 1).fill), show_colour(theme::fade(c, 0.26f)));
  EXPECT_EQ(show_colour(theme::icon_chip_colours(c, 1).outline), show_colour(theme::fade(c, 0.8f)));
}

TEST(WidgetNumbers, MenuRowWidthAndFill) {
  struct Case {
    const char* what;
    float avail, label;
    std::optional<float> hint;
    float want;
  };
  // The label needs 44 points beyond its own width, and a hint adds its width plus 14; the row
  // takes the larger of that sum and the available width. So 200 + 44 = 244, and 100 + 44 + 30 +
  // 14 = 188, while 400 available already exceeds 188 and wins.
  const Case cases[] = {
      {"never narrower than the row", 300, 100, std::nullopt, 300},
      {"grows for a long label", 100, 200, std::nullopt, 244},
      {"reserves hint + 14", 100, 100, 30.0f, 188},
      {"wide row hides the reserve", 400, 100, 30.0f, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(theme::menu_row_width(c.avail, c.label, c.hint), c.want);
  }
  // With no hover at all the result is an empty optional, not a transparent colour, so callers
  // must test it before dereferencing.
  EXPECT_FALSE(theme::menu_row_fill(0).has_value());
  EXPECT_EQ(show_colour(*theme::menu_row_fill(1)), show_colour(Palette::HOVER));
  // Halfway: (25 + 35) / 2, (28 + 39) / 2 = 33.5 -> 33, (35 + 48) / 2 = 41.5 -> 41.
  EXPECT_EQ(show_colour(*theme::menu_row_fill(0.5f)), show_colour(theme::rgb(30, 33, 41)));
}

TEST(WidgetNumbers, SwitchOutlineGoesAtHalfway) {
  const Colour a = theme::from_hex(0xF2A900);
  struct Case {
    float t;
    bool outline;
    float knob;
  };
  // The knob centre runs from 9 to 25 as 9 + 16 * t, so halfway is 17. The outline is present for
  // t below 0.5 and already gone at exactly 0.5.
  for (const Case c : {Case{0, true, 9}, Case{0.49f, true, 9 + 16 * 0.49f}, Case{0.5f, false, 17}, Case{1, false, 25}}) {
    SCOPED_TRACE(c.t);
    const theme::SwitchLook s = theme::switch_look(c.t, a);
    EXPECT_EQ(s.outline.has_value(), c.outline);
    // The EXPECT above doesn't stop the test, so the optional is checked again before it is read.
    if (s.outline) { EXPECT_EQ(show_colour(*s.outline), show_colour(Palette::SWITCH_OFF)); }
    EXPECT_FLOAT_EQ(s.knob_x, c.knob);
  }
  EXPECT_EQ(show_colour(theme::switch_look(0, a).track), show_colour(Palette::HOVER));
  EXPECT_EQ(show_colour(theme::switch_look(1, a).track), show_colour(a));
}

TEST(WidgetNumbers, SpeakingGlowMovesInEighthsOfASecond) {
  struct Case {
    double t, start;
  };
  // Times are floored to a multiple of 0.125: 0.3 holds 2.4 steps, so it starts at 2 * 0.125 =
  // 0.25, and 10.99 holds 87.92, so it starts at 87 * 0.125 = 10.875. A time exactly on a boundary
  // starts its own step.
  const Case cases[] = {{0.0, 0.0}, {0.124, 0.0}, {0.125, 0.125}, {0.3, 0.25}, {10.0, 10.0}, {10.99, 10.875}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_DOUBLE_EQ(theme::glow_step_start(c.t), c.start);
    // The look of the whole step is the look at its start.
    EXPECT_EQ(theme::glow_look(40, 40, theme::glow_step_start(c.t)).pulse, theme::glow_look(40, 40, c.start).pulse);
  }
  // Successive steps differ visibly: the pulse moves by more than 2 % of its range.
  for (double t = 0; t < 2; t += theme::kGlowStepS)
    EXPECT_GT(std::abs(theme::glow_look(40, 40, t).pulse - theme::glow_look(40, 40, t + theme::kGlowStepS).pulse), 0.009)
        << t;
}

TEST(WidgetNumbers, SpeakingGlowShapeAndPulse) {
  EXPECT_TRUE(theme::glow_look(40, 40, 0).circles);
  // Width and height needn't match exactly to count as round: a difference of 0.4 still draws
  // circles, 0.6 does not.
  EXPECT_TRUE(theme::glow_look(40, 40.4f, 0).circles);
  EXPECT_FALSE(theme::glow_look(40, 40.6f, 0).circles);
  EXPECT_FALSE(theme::glow_look(160, 90, 0).circles);
  // 1.4 Hz between 0.55 and 1.0: sin = 0 at t = 0, peak a quarter period later.
  struct Case {
    double t;
    float p;
  };
  // The pulse is 0.775 + 0.225 * sin(2 * pi * 1.4 * t). One period is 1 / 1.4 s, so the peak is at
  // 1 / 5.6 s, the trough at 3 / 5.6 s, and a full period returns to the middle.
  for (const Case c : {Case{0, 0.775f}, Case{1 / 5.6, 1.0f}, Case{3 / 5.6, 0.55f}, Case{1 / 1.4, 0.775f}}) {
    SCOPED_TRACE(c.t);
    const theme::GlowLook g = theme::glow_look(40, 40, c.t);
    EXPECT_NEAR(g.pulse, c.p, 1e-4);
    // The expected colours use the returned pulse, not the table's rounded one, so a tiny
    // difference can't tip a channel. At the peak the factors are 0.18 + 0.22 = 0.4 for the outer
    // colour and 1.0 for the inner.
    EXPECT_EQ(show_colour(g.outer), show_colour(theme::fade(Palette::ONLINE, 0.18f + 0.22f * g.pulse)));
    EXPECT_EQ(show_colour(g.inner), show_colour(theme::fade(Palette::ONLINE, 0.6f + 0.4f * g.pulse)));
  }
}

TEST(WidgetNumbers, WordmarkOverlapAndGlow) {
  const auto plain = theme::wordmark_layout(50, 100, 90, 60, false);
  EXPECT_EQ(plain.glow_circles, 0);
  EXPECT_FLOAT_EQ(plain.overlap, -4.0f);
  // The negative overlap pulls the second half back over the first: it starts at 100 - 4 = 96, and
  // the total width is 96 + 90 = 186.
  EXPECT_FLOAT_EQ(plain.second_x, 96.0f);
  EXPECT_FLOAT_EQ(plain.width, 186.0f);
  EXPECT_EQ(theme::wordmark_layout(50, 100, 90, 60, true).glow_circles, 5);
  const Colour a = theme::from_hex(0x22C1C4);
  float last_r = 0;
  // 256 is one above the highest alpha, so the first circle always passes the strict comparison.
  int last_alpha = 256;
  for (int i = 0; i < 5; ++i) {
    const auto [r, c] = theme::wordmark_glow_circle(i, 60, a);
    // The radii grow evenly with the index, from 0.45 * 60 = 27 for circle 0 to 1.65 * 60 = 99 for
    // circle 4.
    EXPECT_FLOAT_EQ(r, (0.45f + 0.3f * i) * 60);
    EXPECT_GT(r, last_r);  // the largest circle is the faintest
    EXPECT_LT(c.a, last_alpha);
    last_r = r;
    last_alpha = c.a;
  }
  EXPECT_EQ(show_colour(theme::wordmark_glow_circle(4, 60, a).second), show_colour(theme::fade(a, 0.034f)));
}

class Widgets : public ::testing::Test {
 protected:
  // The theme goes in before each test body because the tests read its fonts and accent, and the
  // 12-point window margins behind the expected row widths come from its style.
  void SetUp() override { theme::install(ui_.ctx(), 0); }
  // The body inside one 400 x 600 window: what a frame (or a scripted
  // click, which draws its own frames) draws.
  static std::function<void()> in_window(std::function<void()> body) {
    // The returned function holds its own copy of body, so it can be drawn many times later;
    // whatever body captured by reference must still outlive it.
    return [body] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 600));
      ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
      body();
      ImGui::End();
    };
  }
  void frame(const std::function<void()>& body) { ui_.frame(in_window(body)); }
  testui::HeadlessUi ui_;
};

TEST_F(Widgets, ToggleRowFlipsOncePerClickAndReportsTheChangeOnThatFrame) {
  bool value = false;
  int changes = 0;
  const auto draw = in_window([&] {
    const theme::Response r = theme::toggle_row(ui_.ctx(), "Звук уведомлений", value);
    // The widget's rectangle is registered under a name on every drawn frame, which is how the
    // scripted click finds where to press.
    ui_.ctx().items().add("toggle", uictx::ItemRect{r.min.x, r.min.y, r.max.x, r.max.y});
    if (r.changed) ++changes;
  });
  // One frame has to be drawn before the click so that the rectangle is already registered.
  ui_.frame(draw);
  ASSERT_TRUE(ui_.click("toggle", draw));
  EXPECT_TRUE(value);
  EXPECT_EQ(changes, 1);
  // Idle frames after the click must not report the change again.
  for (int i = 0; i < 5; ++i) ui_.frame(draw);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(ui_.click("toggle", draw));
  EXPECT_FALSE(value);
  EXPECT_EQ(changes, 2);
}

TEST_F(Widgets, ToggleRowAnimatesOverItsTimeAndRepaintsMeanwhile) {
  bool value = false;
  auto draw = [&] { frame([&] { (void)theme::toggle_row(ui_.ctx(), "Анимация", value); }); };
  draw();
  // The value is changed from outside, without a click, so the animation has to follow the value
  // itself and not only the widget's own flips.
  value = true;
  ui_.clear_repaints();
  draw();  // one 1/60 s step of 0.12 s
  EXPECT_FALSE(ui_.repaints().empty());
  ImGuiWindow* w = ImGui::FindWindowByName("widgets");
  ASSERT_NE(w, nullptr);
  // The animation position lives in the window's state storage, under "tal-anim" hashed with the
  // row's id, which is "toggle:" plus the label. The test rebuilds that key, so changing either
  // string or the id scheme must be matched here. The default of -1 shows up a missing entry.
  const ImGuiID id = w->GetID("toggle:Анимация");
  const float after_one = w->StateStorage.GetFloat(ImHashStr("tal-anim", 0, id), -1);
  // One frame moves the position by (1 / 60) / 0.12, about 0.139 of the way.
  EXPECT_NEAR(after_one, (1.0 / 60) / 0.12, 1e-3);
  // With the first step this makes nine frames, 0.15 s in all, so the position must stop at
  // exactly 1 and not run past it.
  for (int i = 0; i < 8; ++i) draw();  // 9/60 s > 0.12 s
  EXPECT_FLOAT_EQ(w->StateStorage.GetFloat(ImHashStr("tal-anim", 0, id), -1), 1.0f);
  ui_.clear_repaints();
  draw();
  // A settled switch asks for no repaint, otherwise an idle window would keep drawing.
  EXPECT_TRUE(ui_.repaints().empty());
}

TEST_F(Widgets, MenuRowsFillTheRowAndGrowForLongLabels) {
  theme::Response plain, empty_hint, with_hint, long_label;
  frame([&] {
    plain = theme::menu_item(ui_.ctx(), theme::icon::TRASH.utf8, "Удалить", true);
    // An empty hint is still a hint that is present, and it must not make the row wider than one
    // without.
    empty_hint = theme::menu_item(ui_.ctx(), theme::icon::TRASH.utf8, "Удалить2", true, "");
    with_hint = theme::menu_item(ui_.ctx(), theme::icon::COPY.utf8, "Копировать", false, "Ctrl+C");
    long_label = theme::menu_item(ui_.ctx(), theme::icon::GEAR.utf8, std::string(80, 'W'), false);
  });
  const float avail = 400 - 2 * 12;  // window width less the 12-point margins
  EXPECT_FLOAT_EQ(plain.max.x - plain.min.x, avail);
  EXPECT_FLOAT_EQ(plain.max.y - plain.min.y, 30);
  EXPECT_FLOAT_EQ(empty_hint.max.x - empty_hint.min.x, plain.max.x - plain.min.x);
  EXPECT_FLOAT_EQ(with_hint.max.x - with_hint.min.x, avail);
  EXPECT_GT(long_label.max.x - long_label.min.x, avail);
  ImFont* f = theme::font(15);
  const std::string w80(80, 'W');
  // No hint was given, so only the fixed 44 points are added to the measured label, the same sum
  // as in MenuRowWidthAndFill.
  EXPECT_FLOAT_EQ(long_label.max.x - long_label.min.x, f->CalcTextSizeA(15, FLT_MAX, 0, w80.c_str()).x + 44);
}

TEST_F(Widgets, PillsAndChipsAllocateTheirMargins) {
  theme::Response circle;
  ImVec2 tag0, tag1, chip0, chip1;
  frame([&] {
    theme::tag_pill(ui_.ctx(), "", theme::accent());
    // GetItemRectSize() describes the last item submitted, so each size is read straight after its
    // own widget.
    tag0 = ImGui::GetItemRectSize();
    theme::tag_pill(ui_.ctx(), "админ", theme::accent());
    tag1 = ImGui::GetItemRectSize();
    (void)theme::icon_chip(ui_.ctx(), theme::icon::USERS.utf8, "", theme::accent(), false);
    chip0 = ImGui::GetItemRectSize();
    (void)theme::icon_chip(ui_.ctx(), theme::icon::USERS.utf8, "12", theme::accent(), true);
    chip1 = ImGui::GetItemRectSize();
    circle = theme::glyph_circle(ui_.ctx(), 28, theme::accent(), theme::icon::CROWN.utf8);
  });
  ImFont* f11 = theme::font(11);
  ImFont* f12 = theme::font(12);
  // ImGui measures an empty string as zero wide but one line high, so an empty pill keeps its full
  // height.
  const float line11 = f11->CalcTextSizeA(11, FLT_MAX, 0, "").y;
  EXPECT_FLOAT_EQ(tag0.x, 14);  // empty text: the margins alone
  EXPECT_FLOAT_EQ(tag0.y, line11 + 6);
  EXPECT_FLOAT_EQ(tag1.x, f11->CalcTextSizeA(11, FLT_MAX, 0, "админ").x + 14);
  // Only the start pointer is passed, so ImGui measures up to the terminating zero; the icon text
  // has to be zero-terminated.
  const float glyph_w = f12->CalcTextSizeA(12, FLT_MAX, 0, theme::icon::USERS.utf8.data()).x;
  EXPECT_GT(glyph_w, 5.0f);  // the icon font supplies a real glyph
  // The parts are an 8-point margin, the glyph, a 5-point gap, the text and another 8-point
  // margin. The gap stays even when the text is empty, so this chip is the glyph plus 21.
  EXPECT_FLOAT_EQ(chip0.x, 8 + glyph_w + 5 + 8);
  EXPECT_FLOAT_EQ(chip1.x, 8 + glyph_w + 5 + f11->CalcTextSizeA(11, FLT_MAX, 0, "12").x + 8);
  EXPECT_FLOAT_EQ(circle.max.x - circle.min.x, 28);
  EXPECT_FLOAT_EQ(circle.max.y - circle.min.y, 28);
}

TEST_F(Widgets, SpeakingGlowKeepsTheViewportRepainting) {
  ui_.clear_repaints();
  // The glow is painted for this moment, taken before the frame runs, so the deadline below can be
  // worked out from the same time.
  const double at = ui_.now();
  frame([&] { theme::paint_speaking_glow(ui_.ctx(), ImVec2(10, 10), ImVec2(50, 50), at); });
  EXPECT_EQ(ui_.repaints().size(), 1u);
  // The next frame is due when the pulse's next step starts, not at once
  // and not at the frame rate.
  auto due = ui_.ctx().repaint().next_deadline();
  ASSERT_TRUE(due);
  // Were the time 0.3, with eighth-second steps, the deadline would be 0.25 + 0.125 = 0.375.
  EXPECT_NEAR(*due, theme::glow_step_start(at) + theme::kGlowStepS, 1e-9);
  EXPECT_GT(*due, at);
}

TEST_F(Widgets, AccentButtonIsThirtySixPointsHighAndClicks) {
  int clicks = 0;
  const auto draw = in_window([&] {
    const theme::Response r = theme::accent_button(ui_.ctx(), "Войти");
    ui_.ctx().items().add("button", uictx::ItemRect{r.min.x, r.min.y, r.max.x, r.max.y});
    // This runs on every frame drawn, including those of the scripted click, so the height must
    // not change while the button is hovered or pressed.
    EXPECT_FLOAT_EQ(r.max.y - r.min.y, 36);
    if (r.clicked) ++clicks;
  });
  ui_.frame(draw);
  ASSERT_TRUE(ui_.click("button", draw));
  EXPECT_EQ(clicks, 1);
}

}  // namespace

