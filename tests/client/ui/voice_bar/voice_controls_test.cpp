// The voice bar's round buttons: each state's icon, colour, tooltip and
// effect; clicks on the headless GUI; the channel-return notice's cut name;
// a new broadcaster's stream volume.

#include "ui/voice_bar/voice_controls.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "layout_audit.h"
#include "theme/theme.h"
#include "theme/icons.h"

namespace {
namespace vc {

namespace ic = theme::icon;
using theme::Palette;
// The accent handed in through bar_inputs and expected back on the open microphone, hearing, idle
// broadcast and settings icons, and passed to the channel-return notice.
constexpr theme::Colour kBarAccent = theme::from_hex(0x46C46E);

// Finds a button by its label so that a test need not depend on the order. The result refers into
// v.buttons, so the view must outlive it, and the list must hold at least one button for the
// fallback below.
const ui::VoiceBarButton& by_label(const ui::VoiceBarView& v, const std::string& label) {
  for (const auto& b : v.buttons)
    if (b.label == label) return b;
  // A failure recorded here does not stop the test, and a reference still has to be returned, so
  // the first button stands in and the caller's own checks go on against it.
  ADD_FAILURE() << "no button " << label;
  return v.buttons.front();
}

ui::VoiceBarInputs bar_inputs(bool deafened = false, bool running = false, bool paused = false) {
  ui::VoiceBarInputs in;
  in.deafened = deafened;
  in.broadcast_running = running;
  in.broadcast_paused = paused;
  in.accent = kBarAccent;
  return in;
}

TEST(VoiceBar, SixButtonsInOrder) {
  const auto v = ui::decide_voice_bar({}, bar_inputs());
  // ASSERT rather than EXPECT, because the lines below index up to buttons[5].
  ASSERT_EQ(v.buttons.size(), 6u);
  const char* labels[] = {"voice_bar:on_air", "voice_bar:mic",      "voice_bar:deafen",
                          "voice_bar:broadcast", "voice_bar:settings", "voice_bar:leave"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(v.buttons[i].label, labels[i]);
  // Settings and leave are compared in full here; the two tables below take the other four buttons
  // through their states.
  EXPECT_EQ(v.buttons[4].icon, ic::GEAR.cp);
  EXPECT_EQ(v.buttons[4].colour, kBarAccent);
  EXPECT_EQ(v.buttons[4].tooltip, "Настройки");
  EXPECT_EQ(v.buttons[4].action, ui::VoiceBarAction::OpenSettings);
  EXPECT_EQ(v.buttons[5].icon, ic::SIGN_OUT.cp);
  EXPECT_EQ(v.buttons[5].colour, Palette::MUTED);
  EXPECT_EQ(v.buttons[5].tooltip, "Выйти с сервера");
  EXPECT_EQ(v.buttons[5].action, ui::VoiceBarAction::LeaveServer);
}

// Each row sets up one state and looks at one button. The expected command carries the opposite of
// the current state: on air gives SetVoiceActive{false}, muted gives SetMuted{false}. Deafening
// has no command, only an action.
TEST(VoiceBar, EachStateOfTheFirstThreeButtons) {
  struct Case {
    const char* name;
    bool on_air, muted, deafened;
    std::string label;
    char32_t icon;
    theme::Colour colour;
    std::string tooltip;
    ui::VoiceBarAction action;
    std::optional<net::NetCommand> command;
  };
  const Case cases[] = {
      {"on air", true, false, false, "voice_bar:on_air", ic::BROADCAST.cp, Palette::ONLINE,
       "В эфире — нажми, чтобы остаться только в чате", ui::VoiceBarAction::Send, net::cmd::SetVoiceActive{false}},
      {"off air", false, false, false, "voice_bar:on_air", ic::BROADCAST.cp, Palette::MUTED, "Войти в эфир (голос)",
       ui::VoiceBarAction::Send, net::cmd::SetVoiceActive{true}},
      {"muted", false, true, false, "voice_bar:mic", ic::MICROPHONE_SLASH.cp, Palette::DANGER, "Микрофон вкл/выкл",
       ui::VoiceBarAction::Send, net::cmd::SetMuted{false}},
      {"open microphone", false, false, false, "voice_bar:mic", ic::MICROPHONE.cp, kBarAccent, "Микрофон вкл/выкл",
       ui::VoiceBarAction::Send, net::cmd::SetMuted{true}},
      {"deafened", false, false, true, "voice_bar:deafen", ic::SPEAKER_SIMPLE_X.cp, Palette::DANGER,
       "Оглохнуть/слышать", ui::VoiceBarAction::ToggleDeafen, std::nullopt},
      {"hearing", false, false, false, "voice_bar:deafen", ic::HEADPHONES.cp, kBarAccent, "Оглохнуть/слышать",
       ui::VoiceBarAction::ToggleDeafen, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.self_voice_active = c.on_air;
    s.self_muted = c.muted;
    // On air and muted come from the snapshot, while deafened comes from the bar's inputs, so a
    // row's three flags travel by two routes.
    const auto v = ui::decide_voice_bar(s, bar_inputs(c.deafened));
    const auto& b = by_label(v, c.label);
    EXPECT_EQ(b.icon, static_cast<std::uint32_t>(c.icon));
    EXPECT_EQ(b.colour, c.colour);
    EXPECT_EQ(b.tooltip, c.tooltip);
    EXPECT_EQ(b.action, c.action);
    EXPECT_EQ(b.command, c.command);
  }
}

// All four combinations. Running alone decides the tooltip's stop wording and the action, so
// running and paused together still stops the broadcast. Paused decides the icon, and changes the
// colour only when nothing is running.
TEST(VoiceBar, BroadcastButtonRunningTimesPaused) {
  struct Case {
    bool running, paused;
    char32_t icon;
    theme::Colour colour;
    std::string tooltip;
    ui::VoiceBarAction action;
  };
  const Case cases[] = {
      {true, false, ic::VIDEO_CAMERA.cp, Palette::DANGER, "Идёт трансляция — нажми, чтобы остановить",
       ui::VoiceBarAction::StopBroadcast},
      {true, true, ic::PAUSE.cp, Palette::DANGER, "Идёт трансляция — нажми, чтобы остановить",
       ui::VoiceBarAction::StopBroadcast},
      {false, false, ic::VIDEO_CAMERA.cp, kBarAccent, "Трансляция: камера/экран", ui::VoiceBarAction::TogglePicker},
      {false, true, ic::PAUSE.cp, theme::rgb(184, 168, 106),
       "Трансляция на паузе: нет связи. Включится сама, когда вернёмся в канал", ui::VoiceBarAction::TogglePicker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("running ") + (c.running ? "yes" : "no") + ", paused " + (c.paused ? "yes" : "no"));
    const auto v = ui::decide_voice_bar({}, bar_inputs(false, c.running, c.paused));
    const auto& b = by_label(v, "voice_bar:broadcast");
    EXPECT_EQ(b.icon, static_cast<std::uint32_t>(c.icon));
    EXPECT_EQ(b.colour, c.colour);
    EXPECT_EQ(b.tooltip, c.tooltip);
    EXPECT_EQ(b.action, c.action);
    // The broadcast button carries no network command in any of the four states; its action alone
    // says what to do.
    EXPECT_FALSE(b.command);
  }
}

// A voice bar in a host window, with the state it is decided from and the intents it returned.
// Tests change snapshot, in or host_width between frames and draw again.
struct Bar {
  // This member does not hide the namespace of the same name: a name before :: is looked up among
  // namespaces and types only, so ui::draw_voice_bar_frame below still resolves.
  testui::HeadlessUi ui{980, 660, false};
  state::StateSnapshot snapshot;
  ui::VoiceBarInputs in = bar_inputs();
  ui::VoiceBarIntents last;
  // Every drawn frame adds its intents here, so a test can count what a click produced over
  // however many frames it takes; last keeps only the newest.
  std::vector<ui::VoiceBarIntents> all;
  // With the window's padding of 8 on either side, 300 leaves 284 points, more than the 194 that
  // six buttons in one row need.
  float host_width = 300;
  std::function<void()> draw() {
    // The closure captures this, so the Bar must stay in place while it is used. The view is
    // decided anew on each call, so a change to the snapshot or inputs shows in the next frame.
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(host_width, 240));
      ImGui::Begin("bar_host", nullptr, ImGuiWindowFlags_NoDecoration);
      last = ui::draw_voice_bar_frame(ui.ctx(), ui::decide_voice_bar(snapshot, in));
      all.push_back(last);
      ImGui::End();
    };
  }
};

TEST(VoiceBar, OnAirClickSendsOneCommandAndTheIconWaitsForTheSnapshot) {
  Bar b;
  b.snapshot.self_voice_active = true;
  b.ui.frame(b.draw());
  // Drops the intents of the warm-up frame, so the count below covers the click alone.
  b.all.clear();
  ASSERT_TRUE(b.ui.click("voice_bar:on_air", b.draw()));
  std::vector<net::NetCommand> sent;
  // Commands of all frames are joined before counting, so a click that was reported again in a
  // later frame would make two and fail.
  for (const auto& i : b.all) sent.insert(sent.end(), i.commands.begin(), i.commands.end());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], net::NetCommand(net::cmd::SetVoiceActive{false}));
  // The snapshot has not moved: the next frame still shows the green icon.
  const auto v = ui::decide_voice_bar(b.snapshot, b.in);
  EXPECT_EQ(by_label(v, "voice_bar:on_air").colour, Palette::ONLINE);
  b.all.clear();
  b.ui.frame(b.draw());
  // A frame without a click must send nothing, even though the snapshot still says on air: the
  // command is tied to the click, not to the state.
  EXPECT_TRUE(b.last.commands.empty());
}

TEST(VoiceBar, EachButtonsClickReachesItsIntent) {
  struct Case {
    const char* label;
    bool running;
    // A pointer to one of the intents' bool members, so a row can name the flag its click should
    // raise.
    bool ui::VoiceBarIntents::*flag;
  };
  const Case cases[] = {
      {"voice_bar:deafen", false, &ui::VoiceBarIntents::toggle_deafen},
      {"voice_bar:broadcast", true, &ui::VoiceBarIntents::stop_broadcast},
      {"voice_bar:broadcast", false, &ui::VoiceBarIntents::toggle_picker},
      {"voice_bar:settings", false, &ui::VoiceBarIntents::open_settings},
      {"voice_bar:leave", false, &ui::VoiceBarIntents::leave_server},
  };
  // Every frame is searched for all of these flags, not just the expected one, so a click that
  // raises a wrong flag as well is caught. A flag left out of this list would not be looked at.
  bool ui::VoiceBarIntents::*flags[] = {&ui::VoiceBarIntents::toggle_deafen, &ui::VoiceBarIntents::stop_broadcast,
                                        &ui::VoiceBarIntents::toggle_picker, &ui::VoiceBarIntents::open_settings,
                                        &ui::VoiceBarIntents::leave_server};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.running ? " running" : ""));
    Bar b;
    b.in.broadcast_running = c.running;
    b.ui.frame(b.draw());
    b.all.clear();
    ASSERT_TRUE(b.ui.click(c.label, b.draw()));
    int clicks = 0;
    for (const auto& i : b.all) {
      EXPECT_TRUE(i.commands.empty()) << "these buttons send nothing themselves";
      for (auto f : flags)
        if (i.*f) {
          EXPECT_EQ(f, c.flag);
          ++clicks;
        }
    }
    // Exactly one over all frames: zero means the click was lost, two that it was reported twice
    // or raised two flags.
    EXPECT_EQ(clicks, 1);
  }
}

TEST(VoiceBar, ButtonsAreRoundTwentyEightPointsInTheFrame) {
  Bar b;
  b.ui.frame(b.draw());
  b.ui.frame(b.draw());
  const auto& items = b.ui.ctx().items();
  // A missing item is recorded as a failure and replaced by an empty rectangle, so the remaining
  // buttons are still measured.
  auto rect = [&](const std::string& l) {
    auto r = items.find(l);
    EXPECT_TRUE(r) << l;
    return r.value_or(uictx::ItemRect{});
  };
  const auto frame = rect("voice_bar");
  float last_right = 0;
  for (const char* l : {"voice_bar:on_air", "voice_bar:mic", "voice_bar:deafen", "voice_bar:broadcast",
                        "voice_bar:settings", "voice_bar:leave"}) {
    SCOPED_TRACE(l);
    const auto r = rect(l);
    EXPECT_FLOAT_EQ(r.x1 - r.x0, 28);
    EXPECT_FLOAT_EQ(r.y1 - r.y0, 28);
    EXPECT_GE(r.x0, frame.x0);
    EXPECT_LE(r.y1, frame.y1);
    if (last_right > 0) {
      // The usual gap is 2; the settings button has 4 more before it, hence 6. The zero in
      // last_right marks the first button, which has no neighbour to measure from.
      EXPECT_FLOAT_EQ(r.x0 - last_right, std::string(l) == "voice_bar:settings" ? 6 : 2);
    }
    last_right = r.x1;
  }
}

TEST(VoiceBar, ANarrowColumnWrapsTheButtonsInsideTheFrame) {
  struct Case {
    float width;
    std::size_t per_row;
    float height;
  };
  // 28-point buttons, 2 apart, 4 more before the settings button, 6 of margin.
  const Case cases[] = {{300, 6, 40}, {194, 6, 40}, {193, 5, 70}, {155, 4, 70}, {100, 3, 70}, {40, 1, 190}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // Six buttons need 6*28 + 5*2 + 4 + 2*6 = 194 points, so 194 holds all six and 193 only five.
    // Three need 3*28 + 2*2 + 12 = 100, again an exact fit.
    EXPECT_EQ(ui::voice_bar_per_row(c.width), c.per_row);
    // Rows are 28 high and 2 apart within the same margins: one row gives 28 + 12 = 40, two give
    // 56 + 2 + 12 = 70, and six give 168 + 10 + 12 = 190.
    EXPECT_FLOAT_EQ(ui::voice_bar_frame_height(c.width), c.height);
  }
  Bar b;
  // A content width of 155 takes four buttons, since five with the extra gap need 164. Settings,
  // the fifth, therefore opens the second row.
  b.host_width = 155 + 16;  // the window's padding of 8 on either side
  b.ui.frame(b.draw());
  b.ui.frame(b.draw());
  const auto& items = b.ui.ctx().items();
  const auto frame = items.find("voice_bar").value_or(uictx::ItemRect{});
  for (const char* l : {"voice_bar:on_air", "voice_bar:mic", "voice_bar:deafen", "voice_bar:broadcast",
                        "voice_bar:settings", "voice_bar:leave"}) {
    SCOPED_TRACE(l);
    const auto r = items.find(l);
    ASSERT_TRUE(r);
    EXPECT_GE(r->x0, frame.x0);
    EXPECT_LE(r->x1, frame.x1);
    EXPECT_LE(r->y1, frame.y1);
  }
  EXPECT_GT(items.find("voice_bar:settings")->y0, items.find("voice_bar:on_air")->y1) << "the fifth starts row two";
  // The extra 4 points before the settings button must not indent it when it starts a row.
  EXPECT_FLOAT_EQ(items.find("voice_bar:settings")->x0, items.find("voice_bar:on_air")->x0);
}

// A name of 32 characters stays whole, while one of 40 becomes 31 and an ellipsis, 32 in all. The
// second ellipsis, after the closing quote, belongs to the sentence. Without a label there is no
// notice, even with the broadcast paused.
TEST(ChannelReturnNotice, NameCutToThirtyOneAndEllipsis) {
  struct Case {
    std::optional<std::string> label;
    bool paused;
    bool shown;
    std::string title;
  };
  const std::string forty(40, 'x');
  // Each of these letters takes two bytes in UTF-8, so this name is 80 bytes long. The expected 31
  // letters are 62 bytes, which shows that the cut counts characters and does not split one.
  const std::string cyr40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ж";
    return s;
  }();
  std::string cyr31;
  for (int i = 0; i < 31; ++i) cyr31 += "ж";
  const std::string arrows(ic::ARROWS_CLOCKWISE.utf8);
  const Case cases[] = {
      {std::nullopt, true, false, ""},
      {"Штаб", false, true, arrows + " Переподключаюсь к «Штаб»…"},
      {forty, false, true, arrows + " Переподключаюсь к «" + std::string(31, 'x') + "…»…"},
      {cyr40, true, true, arrows + " Переподключаюсь к «" + cyr31 + "…»…"},
      {std::string(32, 'y'), false, true, arrows + " Переподключаюсь к «" + std::string(32, 'y') + "»…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("<none>"));
    state::StateSnapshot s;
    s.desired_label = c.label;
    const auto v = ui::decide_channel_return_notice(s, c.paused, kBarAccent);
    EXPECT_EQ(v.shown, c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.subtitle, "вы никуда не вышли — сейчас вернём");
    EXPECT_EQ(v.paused.has_value(), c.paused);
    if (c.paused) {
      EXPECT_EQ(*v.paused, std::string(ic::PAUSE.utf8) + " трансляция на паузе");
    }
  }
}

// The test owns the set of silenced streams and the map of volumes. Each frame decides a view from
// them, draws it, and applies what the controls returned back to both, so a click or drag shows in
// the next decision.
TEST(StreamSound, NewBroadcasterGetsOneAndTheButtonToggles) {
  testui::HeadlessUi ui(640, 480, false);
  std::set<std::uint64_t> off;
  // Stream 5 already has a volume and stream 9 has none, so one draw covers both the known and the
  // new broadcaster.
  std::map<std::uint64_t, float> volumes{{5, 0.5f}};
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 100));
    ImGui::Begin("chip", nullptr, ImGuiWindowFlags_NoDecoration);
    for (std::uint64_t id : {5u, 9u}) {
      // Both streams draw the same controls in one window; the pushed id keeps their ImGui ids
      // apart.
      ImGui::PushID(static_cast<int>(id));
      const auto v = ui::decide_stream_sound_controls(id, off, volumes);
      ui::apply_stream_sound(id, ui::draw_stream_sound_controls(ui.ctx(), v), off, volumes);
      ImGui::PopID();
    }
    ImGui::End();
  };
  // Before anything is drawn, a stream with no entry already reads as audible at volume 1.
  EXPECT_FALSE(ui::decide_stream_sound_controls(9, off, volumes).sound_off);
  EXPECT_FLOAT_EQ(ui::decide_stream_sound_controls(9, off, volumes).volume, 1.0f);
  ui.frame(draw);
  // The count must come before volumes[9], because operator[] would itself create a missing entry,
  // with the value 0.
  ASSERT_EQ(volumes.count(9), 1u) << "the first draw made the entry";
  EXPECT_FLOAT_EQ(volumes[9], 1.0f);
  EXPECT_FLOAT_EQ(volumes[5], 0.5f) << "a known entry is left alone";
  ASSERT_TRUE(ui.click("stream_sound#9", draw));
  EXPECT_EQ(off, std::set<std::uint64_t>{9});
  const auto v = ui::decide_stream_sound_controls(9, off, volumes);
  EXPECT_EQ(v.glyph, std::string(ic::SPEAKER_SIMPLE_X.utf8));
  EXPECT_EQ(v.colour, Palette::DANGER);
  ASSERT_TRUE(ui.click("stream_sound#9", draw));
  EXPECT_TRUE(off.empty());
  // Long drags either way must end at the limits, 2.0 on the right and 0.0 on the left, so a
  // stream can be raised to twice its starting volume of 1.0.
  ASSERT_TRUE(ui.drag("stream_volume#5", {200, 0}, draw));
  EXPECT_FLOAT_EQ(volumes[5], 2.0f);
  ASSERT_TRUE(ui.drag("stream_volume#5", {-200, 0}, draw));
  EXPECT_FLOAT_EQ(volumes[5], 0.0f);
}

// The sound button's glyph, on or off, lies whole inside its small square.
TEST(StreamSound, TheButtonsGlyphIsDrawnWhole) {
  for (const bool sound_off : {false, true}) {
    SCOPED_TRACE(sound_off);
    testui::HeadlessUi ui(640, 480);
    theme::install(ui.ctx(), 0);
    std::set<std::uint64_t> off;
    if (sound_off) off.insert(3);
    std::map<std::uint64_t, float> volumes;
    // What the controls return is discarded rather than applied, so the sound state stays as this
    // pass set it.
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 100));
      ImGui::Begin("chip", nullptr, ImGuiWindowFlags_NoDecoration);
      (void)ui::draw_stream_sound_controls(ui.ctx(), ui::decide_stream_sound_controls(3, off, volumes));
      ImGui::End();
    });
    // text_runs takes no context argument, so this GUI's context has to be the current one.
    ui.ctx().make_current();
    const auto runs = testui::text_runs();
    const auto faults = testui::audit_text(runs, ui.ctx().items());
    EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    const auto button = ui.ctx().items().find("stream_sound#3");
    ASSERT_TRUE(button);
    bool glyph = false;
    // A run belongs to the button when its centre lies between the button's sides. One that sticks
    // out a little is thus still picked, and fails the edge checks instead of being passed over.
    for (const auto& r : runs)
      if (r.rect.cx() >= button->x0 && r.rect.cx() <= button->x1) {
        glyph = true;
        EXPECT_GE(r.rect.x0, button->x0);
        EXPECT_LE(r.rect.x1, button->x1);
      }
    // Without this the test would pass if the loop matched no run at all.
    EXPECT_TRUE(glyph) << "no glyph drawn in the button";
  }
}

}  // namespace vc
}  // namespace
