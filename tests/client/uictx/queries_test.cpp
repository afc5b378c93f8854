/*
 * Drives the input and viewport queries through a headless UI: events and viewport reports are fed
 * into the context, the queries are asserted, and an empty frame is run where a test needs to see
 * what expires. Key events, pointer movement, wheel and close requests last one frame, while focus
 * and window position persist. The escape checks depend on call order, because escape_pressed only
 * looks at the event that escape_pressed_in may take out. The last two tests check arithmetic: a
 * monitor's long side in pixels, and the conversion between premultiplied and straight colour.
 */
#include "uictx/queries.h"

#include "uictx/colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "headless_ui.h"

namespace {

using uictx::Key;
using uictx::Modifiers;
using uictx::PointerButton;

Modifiers mods(bool ctrl, bool shift, bool alt) {
  Modifiers m;
  m.ctrl = ctrl;
  m.shift = shift;
  m.alt = alt;
  return m;
}

struct EscapeCase {
  const char* name;
  Modifiers mods;
  // True when escape_pressed_in takes the event out of the frame's input. It also decides the
  // later expectations: whether escape_pressed still sees the key, and how many events are left.
  bool consumed;
};

TEST(EscapePressedIn, ConsumesEscapeUnlessCtrlIsHeld) {
  const EscapeCase cases[] = {
      {"plain", mods(false, false, false), true},   {"shift", mods(false, true, false), true},
      {"alt", mods(false, false, true), true},      {"alt+shift", mods(false, true, true), true},
      {"ctrl", mods(true, false, false), false},    {"ctrl+shift", mods(true, true, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::HeadlessUi ui;
    ui.key(Key::Escape, c.mods);
    ui.key(Key::A);  // other events stay where they are
    auto& ctx = ui.ctx();
    // The look without consuming has to come first: it must see Escape under every modifier, and
    // after a consuming call it would return false in the four cases without Ctrl.
    EXPECT_TRUE(uictx::escape_pressed(ctx));
    EXPECT_EQ(uictx::escape_pressed_in(ctx), c.consumed);
    // After a consume, neither a second call nor escape_pressed sees it; a
    // Ctrl+Esc stays visible to both.
    EXPECT_FALSE(uictx::escape_pressed_in(ctx));
    EXPECT_EQ(uictx::escape_pressed(ctx), !c.consumed);
    const auto left = ctx.read([](const uictx::FrameInput& in, const uictx::ViewportInfo&) { return in.events.size(); });
    // Two events were queued, Escape and A. Consuming Escape leaves 1, which shows that the A
    // press was not swept away with it; with Ctrl held both stay, giving 2.
    EXPECT_EQ(left, c.consumed ? 1u : 2u);
  }
}

TEST(EscapePressedIn, ReleasesAreNotPressesAndTheNextFrameStartsEmpty) {
  testui::HeadlessUi ui;
  // Both flags are false, so this event is a release. It is pushed directly because ui.key scripts
  // presses.
  ui.ctx().push_event(uictx::KeyEvent{Key::Escape, false, false, {}});
  EXPECT_FALSE(uictx::escape_pressed(ui.ctx()));
  EXPECT_FALSE(uictx::escape_pressed_in(ui.ctx()));
  // This press is not queried before the frame ends, so its absence afterwards comes from the
  // frame change and not from a consume.
  ui.key(Key::Escape);
  ui.frame({});
  EXPECT_FALSE(uictx::escape_pressed(ui.ctx()));
}

TEST(KeyQueries, EnterShiftAndPaste) {
  struct Case {
    const char* name;
    Key key;
    Modifiers mods;
    // A held key's repeat still counts as Enter but not as paste, so holding Ctrl+V does not paste
    // over and over.
    bool repeat;
    bool enter, enter_no_shift, paste;
  };
  const Case cases[] = {
      {"enter", Key::Enter, {}, false, true, true, false},
      {"keypad enter", Key::KeypadEnter, {}, false, true, true, false},
      {"shift+enter", Key::Enter, mods(false, true, false), false, true, false, false},
      {"enter repeat", Key::Enter, {}, true, true, true, false},
      {"ctrl+v", Key::V, mods(true, false, false), false, false, false, true},
      {"ctrl+v repeat", Key::V, mods(true, false, false), true, false, false, false},
      {"v alone", Key::V, {}, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::HeadlessUi ui;
    ui.key(c.key, c.mods, c.repeat);
    EXPECT_EQ(uictx::enter_pressed(ui.ctx()), c.enter);
    EXPECT_EQ(uictx::enter_without_shift(ui.ctx()), c.enter_no_shift);
    EXPECT_EQ(uictx::paste_shortcut_pressed(ui.ctx()), c.paste);
  }
}

// Scripted clicks through the click counter: what each release reports.
TEST(ClickQueries, CountsFollowTimingAndPosition) {
  struct Step {
    double t;
    uictx::Vec2 press, release;
    // clicked is true for each completed click in a chain, while doubled and tripled exclude each
    // other: the third click of a triple gives true, false, true.
    bool clicked, doubled, tripled;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The limits lie between these values: presses 0.2 apart still chain, 0.5 apart do not. A shift
  // of 1 point keeps the chain and 30 points break it. Moving 70 points between press and release
  // makes a drag, which is not even a single click.
  const Case cases[] = {
      {"double click", {{0.0, {10, 10}, {10, 10}, true, false, false}, {0.2, {11, 10}, {11, 10}, true, true, false}}},
      {"triple click",
       {{0.0, {10, 10}, {10, 10}, true, false, false},
        {0.2, {10, 10}, {10, 10}, true, true, false},
        {0.4, {10, 10}, {10, 10}, true, false, true}}},
      {"too slow", {{0.0, {10, 10}, {10, 10}, true, false, false}, {0.5, {10, 10}, {10, 10}, true, false, false}}},
      {"too far", {{0.0, {10, 10}, {10, 10}, true, false, false}, {0.1, {40, 10}, {40, 10}, true, false, false}}},
      {"drag is no click", {{0.0, {10, 10}, {80, 10}, false, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::HeadlessUi ui;
    // One counter serves all steps of a case, since it carries the earlier click's time and
    // position forward; the context only receives the events it returns.
    uictx::ClickCounter counter;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      ui.ctx().push_event(counter.press(PointerButton::Primary, s.t, s.press));
      ui.ctx().push_event(counter.release(PointerButton::Primary, s.release));
      EXPECT_EQ(uictx::button_clicked(ui.ctx(), PointerButton::Primary), s.clicked);
      EXPECT_EQ(uictx::button_double_clicked(ui.ctx(), PointerButton::Primary), s.doubled);
      EXPECT_EQ(uictx::button_triple_clicked(ui.ctx(), PointerButton::Primary), s.tripled);
      EXPECT_FALSE(uictx::button_clicked(ui.ctx(), PointerButton::Secondary));
      // Drops this step's events. Without it the next step's queries would still find the earlier
      // click.
      ui.frame({});
    }
  }
}

TEST(PointerQueries, DeltaAndWheelBelongToOneFrame) {
  testui::HeadlessUi ui;
  EXPECT_FALSE(uictx::had_input(ui.ctx()));
  ui.move_pointer(3, -2);
  ui.move_pointer(1, 1);
  ui.ctx().add_wheel(2.5f);
  // Moves within a frame add up: (3, -2) + (1, 1) = (4, -1).
  EXPECT_EQ(uictx::pointer_delta(ui.ctx()), (uictx::Vec2{4, -1}));
  EXPECT_FLOAT_EQ(uictx::wheel_delta(ui.ctx()), 2.5f);
  EXPECT_TRUE(uictx::had_input(ui.ctx()));
  ui.frame({});
  EXPECT_EQ(uictx::pointer_delta(ui.ctx()), (uictx::Vec2{0, 0}));
  EXPECT_FLOAT_EQ(uictx::wheel_delta(ui.ctx()), 0.0f);
  EXPECT_FALSE(uictx::had_input(ui.ctx()));
}

TEST(ViewportQueries, FocusPositionAndCloseRequest) {
  testui::HeadlessUi ui;
  auto& ctx = ui.ctx();
  EXPECT_FALSE(uictx::viewport_focused(ctx));  // nothing reported yet
  EXPECT_FALSE(uictx::outer_position(ctx).has_value());
  ctx.report([](uictx::ViewportInfo& v) {
    v.focused = true;
    v.outer_position = uictx::Vec2{100, 50};
    v.close_requested = true;
  });
  EXPECT_TRUE(uictx::viewport_focused(ctx));
  EXPECT_EQ(uictx::outer_position(ctx), (uictx::Vec2{100, 50}));
  EXPECT_TRUE(uictx::close_requested(ctx));
  ui.frame({});
  // The close request belongs to one frame; focus and position persist.
  EXPECT_FALSE(uictx::close_requested(ctx));
  EXPECT_TRUE(uictx::viewport_focused(ctx));
  EXPECT_EQ(uictx::outer_position(ctx), (uictx::Vec2{100, 50}));
}

TEST(MonitorLongSidePx, ReportedSizeTimesScaleClamped) {
  struct Case {
    const char* name;
    std::optional<uictx::Vec2> size;
    std::optional<float> ppp;
    std::uint32_t want;
  };
  // A missing scale counts as 1 and a missing size as a long side of 1920, so scale 2.0 alone
  // gives 3840. Either axis may be the long one. 1366 * 1.25 = 1707.5 drops to 1707, and 40000 * 2
  // = 80000 is capped at 65535. A reported scale of zero is used as it is, not treated as missing.
  const Case cases[] = {
      {"nothing reported", std::nullopt, std::nullopt, 1920},
      {"2560x1440 at 1.5", uictx::Vec2{2560, 1440}, 1.5f, 3840},
      {"portrait 1080x1920", uictx::Vec2{1080, 1920}, std::nullopt, 1920},
      {"scale only", std::nullopt, 2.0f, 3840},
      {"fraction dropped", uictx::Vec2{1366, 768}, 1.25f, 1707},
      {"above 65535", uictx::Vec2{40000, 100}, 2.0f, 65535},
      {"zero scale", uictx::Vec2{1920, 1080}, 0.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::HeadlessUi ui;
    ui.ctx().report([&](uictx::ViewportInfo& v) {
      v.monitor_size = c.size;
      v.pixels_per_point = c.ppp;
    });
    EXPECT_EQ(app::monitor_long_side_px(ui.ctx()), c.want);
  }
}

TEST(Colour, PremultipliedToStraightAtTheBoundary) {
  struct Case {
    uictx::Rgba8 in;
    float r, a;
  };
  // Straight colour is the premultiplied channel divided by alpha. Zero alpha must give 0 instead
  // of a division by zero, and 200 / 100 = 2 is cut to 1.
  const Case cases[] = {
      {{8, 8, 8, 180}, (8 / 255.0f) / (180 / 255.0f), 180 / 255.0f},
      {{255, 0, 0, 255}, 1.0f, 1.0f},
      {{0, 0, 0, 0}, 0.0f, 0.0f},
      {{200, 0, 0, 100}, 1.0f, 100 / 255.0f},  // invalid (colour above alpha): clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.r) << "," << int(c.in.a));
    const ImVec4 s = uictx::to_straight(c.in);
    EXPECT_NEAR(s.x, c.r, 1e-6);
    EXPECT_NEAR(s.w, c.a, 1e-6);
  }
  // Round trip through premultiply within one step of rounding.
  const uictx::Rgba8 p = uictx::premultiply(12, 12, 12, 180);
  // 12 * 180 / 255 = 8.47 is stored as 8. Going back, 8 * 255 / 180 = 11.33, which is 0.67 below
  // 12; that loss is why the next check allows 0.8.
  EXPECT_EQ(p, (uictx::Rgba8{8, 8, 8, 180}));
  EXPECT_NEAR(uictx::to_straight(p).x * 255.0f, 12.0f, 0.8f);
}

}  // namespace
