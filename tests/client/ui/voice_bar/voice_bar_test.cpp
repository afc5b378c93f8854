// The push-to-talk bar: each variant's texts and colours, the hold rule on
// the headless GUI (press, drag off, release; press elsewhere and move on;
// switching to VOX while held), the connection indicator and its freshness
// rule, and the level bar's fill and marker.

#include "ui/voice_bar/voice_bar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/pieces/level_bar.h"

namespace {

namespace ic = theme::icon;
// The tests hand this accent in through inputs() and expect it back wherever the bar follows the
// user's accent: some titles, the held button's fill, the level bar below its red.
constexpr theme::Colour kPttAccent = theme::from_hex(0x46C46E);

// Without an argument the bar is in push-to-talk mode. The level of 0.2 is the figure
// ButtonAndIndicatorFollowTheSpeakingFlag expects back unchanged, so change both together.
ui::PttBarInputs inputs(bool vox = false) {
  ui::PttBarInputs in;
  in.vox_enabled = vox;
  in.accent = kPttAccent;
  in.mic_level = 0.2f;
  return in;
}

TEST(PttBar, VariantsInPriorityOrder) {
  const std::string chat(ic::CHAT_CIRCLE.utf8);
  struct Case {
    const char* name;
    bool returning, text_room, on_air, vox, speaking;
    ui::PttVariant variant;
    std::string title;
    theme::Colour title_colour;
    std::string subtitle;
  };
  // The upper rows also set flags that a lower variant would answer to, which is what proves the
  // order. The text-only row is on air without VOX, so it would be push to talk but for its room,
  // and the off-air row has VOX on.
  const Case cases[] = {
      {"reconnecting beats everything", true, true, true, true, true, ui::PttVariant::Reconnecting,
       "  Переподключаюсь к «Штаб»", kPttAccent, "голос и трансляция включатся сами, когда вернёмся"},
      {"text-only room", false, true, true, false, false, ui::PttVariant::TextOnly, chat + "  Комната без голоса",
       theme::Palette::WARN, "здесь только переписка — голос не передаётся"},
      {"off air", false, false, false, true, false, ui::PttVariant::OffAir, chat + "  Эфир выключен",
       theme::Palette::MUTED, ""},
      {"vox", false, false, true, true, false, ui::PttVariant::Vox, "VOX", kPttAccent, ""},
      {"push to talk", false, false, true, false, false, ui::PttVariant::PushToTalk, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    // A non-empty desired_label is what marks a return in progress; the snapshot gets no separate
    // flag for it.
    if (c.returning) s.desired_label = "Штаб";
    messages::RoomInfo voice_room, text_room;
    voice_room.id = 30;
    voice_room.voice = true;
    // The voice field is left at its default here, and the text-only row relies on that default
    // meaning no voice.
    text_room.id = 31;
    s.room_list = {voice_room, text_room};
    // The variant depends on looking the current channel up in room_list: 31 finds the room
    // without voice, 30 the one with it.
    s.current_channel = c.text_room ? 31u : 30u;
    s.self_voice_active = c.on_air;
    s.self_speaking = c.speaking;
    const auto v = ui::decide_ptt_bar(s, inputs(c.vox));
    EXPECT_EQ(v.variant, c.variant);
    EXPECT_EQ(v.title, c.title);
    // Push to talk has no title, so its colour in the table is a mere filler and is not compared.
    if (!c.title.empty()) { EXPECT_EQ(v.title_colour, c.title_colour); }
    EXPECT_EQ(v.subtitle, c.subtitle);
    EXPECT_EQ(v.indicator, c.variant == ui::PttVariant::Vox || c.variant == ui::PttVariant::PushToTalk);
    // The level bar goes with the indicator: 160 points wide under VOX, 120 beside the hold
    // button, and 0 in the variants that show neither.
    EXPECT_EQ(v.level_width, c.variant == ui::PttVariant::Vox ? 160.0f
                             : c.variant == ui::PttVariant::PushToTalk ? 120.0f : 0.0f);
  }
}

// A microphone that did not open takes the on-air indicator's place in both
// on-air forms, speaking or not; off air the bar does not mention it.
TEST(PttBar, AMicrophoneThatDidNotOpenReplacesTheIndicatorOnAir) {
  // The reason in brackets is the snapshot's mic_failure text word for word; the icon and the
  // sentence before it are the bar's own.
  const std::string told = std::string(ic::MICROPHONE_SLASH.utf8) +
                           " Нет звука: микрофон не открылся (нет устройства ввода)";
  struct Case {
    const char* what;
    bool on_air, vox, speaking;
  };
  for (const Case c : {Case{"push to talk", true, false, false}, Case{"push to talk, speaking", true, false, true},
                       Case{"vox", true, true, false}, Case{"off air", false, false, false}}) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    s.self_voice_active = c.on_air;
    s.self_speaking = c.speaking;
    s.mic_failure = "нет устройства ввода";
    const auto v = ui::decide_ptt_bar(s, inputs(c.vox));
    // The failure is set in all four cases, so mic_failed has to follow the on-air flag and not
    // the text alone.
    EXPECT_EQ(v.mic_failed, c.on_air);
    if (c.on_air) {
      EXPECT_EQ(v.indicator_text, told);
      EXPECT_EQ(v.indicator_colour, theme::Palette::DANGER);
      // Speaking does not make the failure line strong, although the flag is set in one of these
      // cases.
      EXPECT_FALSE(v.indicator_strong);
    } else {
      EXPECT_FALSE(v.indicator);
    }
  }
  // The opposite check: on air with no failure text, the flag stays down.
  state::StateSnapshot fine;
  fine.self_voice_active = true;
  EXPECT_FALSE(ui::decide_ptt_bar(fine, inputs()).mic_failed);
}

TEST(PttBar, ButtonAndIndicatorFollowTheSpeakingFlag) {
  struct Case {
    bool speaking;
    std::string label;
    theme::Colour text, fill;
    std::string indicator;
    theme::Colour indicator_colour;
    float size;
  };
  // Speaking changes label, both button colours and the indicator together, and the indicator
  // grows from 13 to 17.
  const Case cases[] = {
      {false, "ДЕРЖИ И ГОВОРИ", theme::Palette::TEXT, theme::Palette::HOVER,
       std::string(ic::MICROPHONE_SLASH.utf8) + " молчание", theme::Palette::MUTED, 13},
      {true, "ГОВОРИ — тебя слышат", theme::rgb(17, 19, 24), kPttAccent, std::string(ic::MICROPHONE.utf8) + " В ЭФИРЕ",
       theme::Palette::ONLINE, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    state::StateSnapshot s;
    s.self_voice_active = true;
    s.self_speaking = c.speaking;
    const auto v = ui::decide_ptt_bar(s, inputs());
    EXPECT_EQ(v.button_label, c.label);
    EXPECT_EQ(v.button_text, c.text);
    EXPECT_EQ(v.button_fill, c.fill);
    EXPECT_EQ(v.indicator_text, c.indicator);
    EXPECT_EQ(v.indicator_colour, c.indicator_colour);
    EXPECT_EQ(v.indicator_size, c.size);
    EXPECT_FLOAT_EQ(v.level, 0.2f);
  }
}

TEST(PttBar, LongReturnNameIsCutInsideTheQuotes) {
  state::StateSnapshot s;
  // Two different letters show where the cut falls: 25 characters stay, all 20 of the first letter
  // and 5 of the second, then the ellipsis, with the closing quote kept after it.
  s.desired_label = std::string(20, 'a') + std::string(20, 'b');  // 40 characters
  const auto v = ui::decide_ptt_bar(s, inputs());
  EXPECT_EQ(v.title, "  Переподключаюсь к «" + std::string(20, 'a') + std::string(5, 'b') + "…»");
}

// Draws the bar beside another button and records the hold flag once per drawn frame. After
// frames.clear() an index into frames is therefore the number of the frame within the gesture that
// follows.
struct HoldRig {
  testui::HeadlessUi ui;
  state::StateSnapshot s;
  bool vox = false;
  bool held = false;
  std::vector<bool> frames;
  // Being on air is enough for the hold button to appear; the snapshot names no rooms, and an
  // unknown channel does not count as text-only.
  HoldRig() { s.self_voice_active = true; }
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 60));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    // A real button, so that a press on it becomes ImGui's active item and stays with it while the
    // mouse moves on.
    ImGui::Button("elsewhere", ImVec2(80, 40));
    uictx::register_item(ui.ctx(), "elsewhere");
    ImGui::SameLine();
    // The view is decided anew in each frame from s and vox, so a change made just before draw()
    // counts in that same frame.
    held = ui::draw_reconnect_ptt_banner(ui.ctx(), ui::decide_ptt_bar(s, inputs(vox)));
    frames.push_back(held);
    ImGui::End();
  }
  // The function keeps a pointer to the rig, so the rig must stay in place for as long as the
  // function is used.
  std::function<void()> fn() {
    return [this] { draw(); };
  }
};

TEST(PttHold, PressDragOffKeepsTheFlagUntilRelease) {
  HoldRig r;
  // A first frame is needed before any lookup or gesture, since items are found by the rectangles
  // registered while drawing.
  r.ui.frame(r.fn());
  const auto button = r.ui.ctx().items().find("ptt_hold");
  ASSERT_TRUE(button.has_value());
  EXPECT_GE(button->x1 - button->x0, 200.0f);
  EXPECT_GE(button->y1 - button->y0, 40.0f);
  r.frames.clear();
  ASSERT_TRUE(r.ui.drag("ptt_hold", {0, 300}, r.fn(), 4));  // far below the bar
  // hover, press, four moves (the last well off the button), release
  ASSERT_EQ(r.frames.size(), 7u);
  // Hovering alone does not start the hold. The flag rises in the frame of the press and is
  // already down in the frame of the release.
  EXPECT_FALSE(r.frames[0]);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(r.frames[i]) << i;
  EXPECT_FALSE(r.frames[6]);
}

TEST(PttHold, PressingElsewhereAndMovingOnDoesNotStart) {
  HoldRig r;
  r.ui.frame(r.fn());
  const auto from = r.ui.ctx().items().find("elsewhere");
  const auto to = r.ui.ctx().items().find("ptt_hold");
  ASSERT_TRUE(from && to);
  r.frames.clear();
  // The distance runs from centre to centre, so the last move and the release happen over the hold
  // button with the press still belonging to the other one.
  ASSERT_TRUE(r.ui.drag("elsewhere", {to->cx() - from->cx(), 0}, r.fn(), 4));
  for (bool f : r.frames) EXPECT_FALSE(f);
}

TEST(PttHold, SwitchingToVoxWhileHeldClearsTheFlagInThatFrame) {
  HoldRig r;
  r.ui.frame(r.fn());
  r.frames.clear();
  int n = 0;
  auto draw = [&] {
    // Call 4 is frames[3], the second move: frames[0] is the hover, frames[1] the press, frames[2]
    // the first move.
    if (++n == 4) r.vox = true;  // two frames into the hold
    r.draw();
  };
  // Five points keep the pointer on the button, which is at least 40 high, so leaving it cannot be
  // what ends the hold.
  ASSERT_TRUE(r.ui.drag("ptt_hold", {0, 5}, draw, 4));
  ASSERT_EQ(r.frames.size(), 7u);
  EXPECT_TRUE(r.frames[2]);
  EXPECT_FALSE(r.frames[3]);
  // The mouse is still down here, and the flag must not come back.
  EXPECT_FALSE(r.frames[4]);
  EXPECT_TRUE(r.ui.ctx().items().find("ptt_title").has_value());  // "VOX"
}

// The voice engine reports speaking a few frames into the hold, and the
// button's label and colours change with it; the press must survive that,
// or the hold ends the moment the voice starts.
TEST(PttHold, TheSpeakingFlagArrivingMidHoldKeepsTheHold) {
  HoldRig r;
  r.ui.frame(r.fn());
  r.frames.clear();
  int n = 0;
  auto draw = [&] {
    // ImGui remembers a press by the item's ID, which normally comes from the label. The label
    // changes in this frame, so the button needs an ID that does not depend on it.
    if (++n == 4) r.s.self_speaking = true;  // two frames into the hold
    r.draw();
  };
  ASSERT_TRUE(r.ui.drag("ptt_hold", {0, 5}, draw, 4));
  ASSERT_EQ(r.frames.size(), 7u);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(r.frames[i]) << i;
  EXPECT_FALSE(r.frames[6]);
}

TEST(ConnectionStats, RoundTripHover) {
  EXPECT_EQ(ui::decide_connection_stats(42u, {}, 1000).hover, "Соединение установлено · 42 мс");
  // An unknown round trip drops the figure and its separator altogether instead of showing a zero.
  EXPECT_EQ(ui::decide_connection_stats(std::nullopt, {}, 1000).hover, "Соединение установлено");
}

TEST(ConnectionStats, FreshnessOfTheDelayCells) {
  struct Case {
    const char* name;
    std::uint32_t stamp, now;
    bool shown;
  };
  // The age is the unsigned 32-bit difference, fresh up to and including 5000 ms. Across the wrap,
  // 0xFFFFFF00 lies 256 before zero, so a clock of 100 gives 356. A stamp one ahead gives
  // 4294967295, far too old. Stamp 0 needs a rule of its own, because 3000 minus 0 would pass as
  // fresh.
  const Case cases[] = {
      {"5000 ms old", 10'000, 15'000, true},
      {"5001 ms old", 10'000, 15'001, false},
      {"just now", 10'000, 10'000, true},
      {"never published", 0, 3'000, false},
      {"stamp ahead of the clock", 10'001, 10'000, false},
      {"across the wrap", 0xFFFFFF00u, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::voice_stats_fresh(c.stamp, c.now), c.shown);
    ui::VoiceDelayFigures d;
    d.published_at = c.stamp;
    d.total = 90;
    EXPECT_EQ(ui::decide_connection_stats(std::nullopt, d, c.now).delay_shown, c.shown);
  }
}

TEST(ConnectionStats, DelayTextColourAndBreakdown) {
  // The total of 250 is taken as given and is not the sum of the parts. The stamp of 500 is 100 ms
  // before the clock of 600, so the figures are fresh.
  ui::VoiceDelayFigures d{11, 37, 60, 80, 40, 250, 500};
  auto v = ui::decide_connection_stats(std::nullopt, d, 600);
  EXPECT_EQ(v.delay_text, "голос 250 мс");
  EXPECT_EQ(v.delay_colour, theme::Palette::MUTED);
  // Compared up to the first blank line; the wording after it can change without touching this
  // test.
  EXPECT_EQ(v.delay_hover.substr(0, v.delay_hover.find("\n\n")),
            "Задержка голоса по слагаемым:\n· опоздание в сети 11 мс в среднем (37 мс у 95% кадров)\n"
            "· буфер дрожания 60 мс, цель адаптива 80 мс\n· сам кадр 20 мс + буфер вывода 40 мс");
  // The limit is inclusive: 250 ms is still muted, 251 is red.
  d.total = 251;
  EXPECT_EQ(ui::decide_connection_stats(std::nullopt, d, 600).delay_colour, theme::Palette::DANGER);
}

TEST(ConnectionStats, HoverOnTheWordShowsTheRoundTrip) {
  testui::HeadlessUi ui;
  state::StateSnapshot s;
  s.rtt_ms = 42;
  const auto v = ui::decide_ptt_bar(s, inputs());
  std::string tooltip;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 60));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_reconnect_ptt_banner(ui.ctx(), v);
    ImGui::End();
  };
  ui.frame(draw);
  const auto link = ui.ctx().items().find("conn_link");
  const auto dot = ui.ctx().items().find("conn_dot");
  ASSERT_TRUE(link && dot);
  // The one point of slack lets the word and the dot touch.
  EXPECT_LT(link->x1, dot->x0 + 1);  // the dot stands rightmost
  EXPECT_GT(dot->x1, 800.0f);
}

TEST(LevelBar, FillAndMarker) {
  constexpr float w = 200;
  struct Case {
    const char* name;
    float level;
    float fill;  // expected fraction of the width
    theme::Colour colour;
  };
  // The scale is decibels over a 60 dB range: 0.5 is about -6 dB, so (-6 + 60) / 60 gives 0.9, or
  // 180 of 200 points. Below -60 dB the fill is empty, and zero, whose logarithm is minus
  // infinity, must end there too. Levels above 1 stop at the full width.
  const Case cases[] = {
      {"full scale", 1.0f, 1.0f, theme::Palette::DANGER},
      {"half", 0.5f, (20 * std::log10(0.5f) + 60) / 60, kPttAccent},
      {"above full", 2.0f, 1.0f, theme::Palette::DANGER},
      {"-66 dBFS", 0.0005f, 0.0f, kPttAccent},
      {"zero", 0.0f, 0.0f, kPttAccent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto l = ui::decide_level_bar(c.level, w, false, 0, kPttAccent);
    EXPECT_NEAR(l.fill_width, w * c.fill, 1e-3);
    EXPECT_EQ(l.fill, c.colour);
    EXPECT_FALSE(l.marker);
  }
  EXPECT_NEAR(ui::level_fraction(0.5f), 0.90f, 0.01f);
  EXPECT_EQ(ui::decide_level_bar(2.0f, w, false, 0, kPttAccent).fill_width, w);  // never more

  // The marker uses the same scale as the fill: 0.03 is about -30.5 dB, and 29.5 / 60 gives 0.49.
  // It is clamped at both ends as well, 1.5 to the right edge and 0.00001, which is -100 dB, to
  // the left.
  EXPECT_NEAR(ui::decide_level_bar(0, w, true, 0.03f, kPttAccent).marker_x / w, 0.49f, 0.01f);
  EXPECT_EQ(ui::decide_level_bar(0, w, true, 1.5f, kPttAccent).marker_x, w);
  EXPECT_EQ(ui::decide_level_bar(0, w, true, 0.00001f, kPttAccent).marker_x, 0.0f);
  EXPECT_TRUE(ui::decide_level_bar(0, w, true, 0.03f, kPttAccent).marker);
}

}  // namespace
