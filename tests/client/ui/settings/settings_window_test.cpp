// The settings window: the section list and its highlight, the largest
// height, the device combos and their one command, the delay readout, the
// microphone's peak, warning and release delay, the live keys, and clicks
// and drags on the headless GUI.

#include "ui/settings/settings_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "headless_ui.h"
#include "state/settings/voice_prefs.h"

namespace {
namespace sw {

// Keeps a pointer to the settings, so the caller's object must outlive the returned inputs. The
// accent is the colour that the highlight test expects on the selected section.
ui::SettingsWindowInputs inputs(const state::Settings& s) {
  ui::SettingsWindowInputs in;
  in.area_height = 800;
  in.settings = &s;
  in.accent = theme::from_hex(0x46C46E);
  return in;
}

// The height is the area less 60, but at least 220. An area of 280 gives exactly 220 and 281 gives
// 221, while 250 would give 190 and is raised; an area of 0 must not lead to a negative height.
TEST(SettingsWindow, LargestHeightKeepsTwoHundredTwenty) {
  struct Case {
    float area, max;
  } cases[] = {{250, 220}, {280, 220}, {281, 221}, {1080, 1020}, {0, 220}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ui::settings_max_height(c.area), c.max) << c.area;
}

TEST(SettingsWindow, ElevenSectionsInListOrderOnlyTheStartSectionHighlighted) {
  const state::Settings s;
  ui::SettingsState st;
  st.settings_tab = 6;
  const auto v = ui::decide_settings_window(st, inputs(s));
  ASSERT_EQ(v.sections.size(), 11u);
  // A section's stored index is not its place in the list: the third row carries index 4 and the
  // fourth carries 8. Moving a row must keep its index, or a saved tab would open another section.
  const std::uint8_t order[] = {0, 1, 4, 8, 7, 5, 6, 2, 9, 3, 10};
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(v.sections[i].index, order[i]);
    EXPECT_EQ(v.sections[i].item, "settings_tab#" + std::to_string(order[i]));
    EXPECT_EQ(v.sections[i].selected, order[i] == 6);
    EXPECT_EQ(v.sections[i].colour, order[i] == 6 ? theme::from_hex(0x46C46E) : theme::Palette::MUTED);
  }
  EXPECT_NE(v.sections[6].label.find("  ОВЕРЛЕЙ"), std::string::npos);
  EXPECT_NE(v.sections[10].label.find("  О ПРОГРАММЕ"), std::string::npos);
  EXPECT_NE(v.title.find(" НАСТРОЙКИ"), std::string::npos);
  // An index past the last section is tolerated: the list is still built, just without a
  // highlight.
  st.settings_tab = 11;
  for (const auto& b : ui::decide_settings_window(st, inputs(s)).sections) EXPECT_FALSE(b.selected);
}

// Escape closes the window only while no confirmation is pending. The table covers all four
// combinations, so neither input can be ignored unnoticed.
TEST(SettingsWindow, EscapeClosesOnlyWithoutAConfirmation) {
  const state::Settings s;
  struct Case {
    bool escape, confirm, close;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    auto in = inputs(s);
    in.escape = c.escape;
    in.confirm_pending = c.confirm;
    EXPECT_EQ(ui::decide_settings_window({}, in).close_now, c.close) << c.escape << c.confirm;
  }
}

TEST(SettingsDevices, CombosListTheDefaultFirstAndKeepAVanishedChoice) {
  // An absent value stands for the system default, both as an entry and as the choice. With no
  // devices at all the combo still has that one entry to pick.
  const auto empty = ui::decide_device_combo("in_dev", "Микрофон:", {}, std::nullopt);
  ASSERT_EQ(empty.entries.size(), 1u);
  EXPECT_FALSE(empty.entries[0].has_value());
  EXPECT_EQ(empty.closed_text, "По умолчанию");
  const auto gone = ui::decide_device_combo("out_dev", "Динамики:", {"HDMI", "USB"}, std::string("Bluetooth"));
  // A chosen device that is no longer present keeps its name in the closed combo but is not added
  // to the list, which stays at the default plus the two devices found.
  EXPECT_EQ(gone.closed_text, "Bluetooth");
  ASSERT_EQ(gone.entries.size(), 3u);
  EXPECT_EQ(gone.entries[1], std::optional<std::string>("HDMI"));
  EXPECT_EQ(gone.entries[2], std::optional<std::string>("USB"));
}

// The arguments are the old input and output followed by the new input and output. The result
// always names both devices, so the receiver can apply it without knowing which side was changed.
TEST(SettingsDevices, OneCommandWithBothChoicesOnlyWhenEitherChanged) {
  using O = std::optional<std::string>;
  const O mic("Mic"), usb("USB"), none;
  EXPECT_FALSE(ui::device_change(mic, none, mic, none));
  EXPECT_FALSE(ui::device_change(none, none, none, none));
  const auto speaker = ui::device_change(mic, none, mic, usb);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->input, mic);  // the unchanged microphone goes along
  EXPECT_EQ(speaker->output, usb);
  const auto back = ui::device_change(mic, usb, none, usb);
  ASSERT_TRUE(back);
  // Going back to the default is a real change, and it is passed on as an absent name.
  EXPECT_EQ(back->input, none);
  // Absent against an empty name is a change.
  EXPECT_TRUE(ui::device_change(none, none, O(""), none));
}

TEST(SettingsSound, DelayReadoutForFiveSecondsAfterThePublication) {
  // The last figure is the time of publication. At 6000 the figures are exactly 5000 ms old and
  // still shown; one millisecond later the hint replaces them.
  ui::VoiceDelayFigures d{12, 30, 80, 60, 20, 140, 1'000};
  const std::string live = ui::voice_delay_readout(d, 6'000);
  EXPECT_EQ(live,
            "Сейчас: задержка голоса ≈140 мс  (опоздание в сети 12/30 мс ср/95, буфер 80 мс при цели 60 мс, вывод 20 "
            "мс)");
  EXPECT_EQ(ui::voice_delay_readout(d, 6'001), "Задержку голоса видно, пока кто-то говорит.");
  // Zero means that nothing has been published yet. Without that rule a clock reading of 10 would
  // make the figures look only 10 ms old, and they would be shown.
  d.published_at = 0;
  EXPECT_EQ(ui::voice_delay_readout(d, 10), "Задержку голоса видно, пока кто-то говорит.");
}

// The gate is taken to open somewhat below the set threshold: for 0.1 the peak is compared with
// 0.08, so 0.07 warns and 0.09 does not. A nearly silent microphone and a NaN peak give no
// warning, since neither says anything about how loud the user speaks.
TEST(SettingsMicrophone, WarningOnlyWhenTheGateCannotOpen) {
  struct Case {
    bool vox, ns;
    float threshold, peak;
    bool warns;
  } cases[] = {
      {false, false, 0.1f, 0.07f, false},   // VOX off
      {true, true, 0.1f, 0.07f, false},     // the suppressor gates, not the threshold
      {true, false, 0.1f, 0.0005f, false},  // silent microphone
      {true, false, 0.1f, 0.07f, true},     // 0.08 above 0.07
      {true, false, 0.1f, 0.09f, false},
      {true, false, 0.1f, std::nanf(""), false},
  };
  for (const auto& c : cases) {
    const std::string w = ui::vox_warning(c.vox, c.ns, c.threshold, c.peak);
    EXPECT_EQ(!w.empty(), c.warns) << c.vox << c.ns << c.peak;
  }
  // The message quotes the threshold as the user set it, 0.100, not the lower value used in the
  // comparison.
  EXPECT_EQ(ui::vox_warning(true, false, 0.1f, 0.07f),
            "Порог VOX (0.100) выше пика твоего микрофона (0.070) — передача не включится. Подними усиление, опусти "
            "порог или включи шумоподавление.");
}

// The larger of the held peak and the new level is kept and then reduced by half a percent, so a
// held 0.2 becomes 0.199 when the level is lower. The decay applies to a fresh peak as well.
TEST(SettingsMicrophone, PeakHoldsTheLargerAndDecays) {
  EXPECT_FLOAT_EQ(ui::next_mic_peak(0.2f, 0.1f), 0.2f * 0.995f);
  EXPECT_FLOAT_EQ(ui::next_mic_peak(0.1f, 0.3f), 0.3f * 0.995f);
  // A NaN peak is replaced by the next level. If it were carried on, each later result would be
  // NaN too.
  EXPECT_FLOAT_EQ(ui::next_mic_peak(std::nanf(""), 0.4f), 0.4f * 0.995f);
}

// The fraction is cut off, not rounded: 0.0019 s is 1.9 ms and becomes 1. Negative values become 0
// and huge ones stop at the largest 32-bit number; the limits must be applied before the
// conversion, because converting a float outside the integer's range is undefined in C++.
TEST(SettingsMicrophone, ReleaseSecondsToWholeMilliseconds) {
  struct Case {
    float s;
    std::uint32_t ms;
  } cases[] = {{0.5f, 500}, {2.0f, 2000}, {0.0f, 0}, {-1.0f, 0}, {0.0019f, 1}, {1e12f, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(ui::hangover_ms_from_seconds(c.s), c.ms) << c.s;
}

TEST(SettingsLive, EachKeyMovesOnlyItsField) {
  using K = ui::LiveKey;
  // Each row holds the key, then a number, a whole value and a flag, of which the key uses one.
  // The value must differ from the default, or the check that the settings changed would fail.
  const ui::LiveChange changes[] = {
      {K::MasterVolume, 1.7f, 0, false}, {K::BeepVolume, 0.9f, 0, false},  {K::JitterMs, 0, 300, false},
      {K::MicGain, 4.0f, 0, false},      {K::VoxEnabled, 0, 0, true},       {K::VoxThreshold, 0.2f, 0, false},
      {K::VoxHangoverMs, 0, 1500, false}, {K::NoiseSuppression, 0, 0, false}, {K::Agc, 0, 0, false},
      {K::HighPass, 0, 0, false},        {K::EchoSuppression, 0, 0, false}, {K::NotifySound, 0, 0, false},
      {K::NotifyDndInCall, 0, 0, true},
  };
  // A key added without a row here stops the build, so a new live setting cannot go untested.
  static_assert(std::size(changes) == ui::kLiveKeyCount);
  for (const auto& c : changes) {
    const state::Settings before;
    state::Settings s = before;
    ui::store_live_change(s, c);
    EXPECT_NE(s, before) << static_cast<int>(c.key);
    // Exactly one live field differs, and it carries the same value in both.
    state::VoicePrefs p = state::VoicePrefs::from_settings(before);
    // The same change is stored in two places, the full settings and the smaller voice
    // preferences. Both overloads must agree, otherwise the saved value and the one in use would
    // drift apart.
    ui::store_live_change(p, c);
    const state::VoicePrefs from = state::VoicePrefs::from_settings(s);
    EXPECT_EQ(p.master_volume, from.master_volume);
    EXPECT_EQ(p.beep_volume, from.beep_volume);
    EXPECT_EQ(p.jitter_ms, from.jitter_ms);
    EXPECT_EQ(p.mic_gain, from.mic_gain);
    EXPECT_EQ(p.vox_enabled, from.vox_enabled);
    EXPECT_EQ(p.vox_threshold, from.vox_threshold);
    EXPECT_EQ(p.vox_hangover_ms, from.vox_hangover_ms);
    EXPECT_EQ(p.noise_suppression, from.noise_suppression);
    EXPECT_EQ(p.agc, from.agc);
    EXPECT_EQ(p.high_pass, from.high_pass);
    EXPECT_EQ(p.echo_suppression, from.echo_suppression);
    EXPECT_EQ(p.notify_sound, from.notify_sound);
    EXPECT_EQ(p.notify_dnd_in_call, from.notify_dnd_in_call);
    // Only that one key of Settings moved: storing the old value back restores it.
    ui::LiveChange undo = c;
    const state::VoicePrefs old = state::VoicePrefs::from_settings(before);
    // The old value has to go back into the slot that this key reads. The switch also records
    // which keys are numbers, whole values and flags.
    switch (c.key) {
      case K::MasterVolume: undo.number = old.master_volume; break;
      case K::BeepVolume: undo.number = old.beep_volume; break;
      case K::JitterMs: undo.whole = old.jitter_ms; break;
      case K::MicGain: undo.number = old.mic_gain; break;
      case K::VoxEnabled: undo.flag = old.vox_enabled; break;
      case K::VoxThreshold: undo.number = old.vox_threshold; break;
      case K::VoxHangoverMs: undo.whole = old.vox_hangover_ms; break;
      case K::NoiseSuppression: undo.flag = old.noise_suppression; break;
      case K::Agc: undo.flag = old.agc; break;
      case K::HighPass: undo.flag = old.high_pass; break;
      case K::EchoSuppression: undo.flag = old.echo_suppression; break;
      case K::NotifySound: undo.flag = old.notify_sound; break;
      case K::NotifyDndInCall: undo.flag = old.notify_dnd_in_call; break;
    }
    ui::store_live_change(s, undo);
    EXPECT_EQ(s, before) << static_cast<int>(c.key);
  }
}

// ---- on the headless GUI ----

struct Rig {
  testui::HeadlessUi ui{1280, 800};
  state::Settings settings;
  ui::SettingsState state;
  ui::SettingsWindowIntents last;
  std::vector<std::string> outputs{"HDMI", "USB"};
  std::vector<ui::SettingsWindowIntents> all;
  // Both start at the opposite of what the test expects, so a click that never reports a tab fails
  // instead of passing by accident.
  bool click_frame_content_mic = false, click_frame_highlight = true;
  void draw() {
    auto in = inputs(settings);
    in.output_devices = outputs;
    const auto v = ui::decide_settings_window(state, in);
    last = ui::draw_settings_window(ui.ctx(), v, state);
    all.push_back(last);
    // Looked at inside the frame of the click, because later frames would hide the difference: the
    // items come from the drawing, while the highlight comes from the decision made before it.
    if (last.tab) {
      click_frame_content_mic = has("mic_gain");
      click_frame_highlight = v.sections[1].selected;
    }
    // Changes arrive by two routes: live ones name a key of the voice settings, the rest point
    // straight at a member of the settings. Both are stored only after the frame has been drawn.
    for (const auto& c : last.live) ui::store_live_change(settings, c);
    for (const auto& f : last.flags) settings.*f.key = f.value;
    if (last.devices) {
      settings.input_device = last.devices->input;
      settings.output_device = last.devices->output;
    }
    // The decaying peak is worked out during the draw and has to be handed back for the next
    // frame, or it would start afresh each time.
    state.mic_peak = last.mic_peak;
  }
  std::function<void()> fn() {
    return [this] { draw(); };
  }
  bool has(const std::string& label) { return ui.ctx().items().find(label).has_value(); }
};

TEST(SettingsWindowUi, AClickChangesTheContentThatFrameAndTheHighlightTheNext) {
  Rig r;
  r.ui.frame(r.fn());
  r.ui.frame(r.fn());
  EXPECT_TRUE(r.has("jitter_ms"));
  ASSERT_TRUE(r.ui.click("settings_tab#1", r.fn()));
  // The rig does not apply the reported tab, so this shows that the drawing itself moves the state
  // to the new section.
  EXPECT_EQ(r.state.settings_tab, 1);
  // The frame of the click already drew the microphone section, still
  // highlighting the sound section; the next frame highlights it.
  EXPECT_TRUE(r.click_frame_content_mic);
  EXPECT_FALSE(r.click_frame_highlight);
  EXPECT_TRUE(ui::decide_settings_window(r.state, inputs(r.settings)).sections[1].selected);
  EXPECT_TRUE(r.has("mic_gain"));
  EXPECT_FALSE(r.has("jitter_ms"));
  // Tab 11 and above: an empty content column.
  r.state.settings_tab = 11;
  r.ui.frame(r.fn());
  EXPECT_FALSE(r.has("mic_gain"));
  EXPECT_FALSE(r.has("jitter_ms"));
  EXPECT_TRUE(r.has("settings_tab#0"));
}

TEST(SettingsWindowUi, BufferSliderEndsStoreFortyAndThreeHundred) {
  Rig r;
  r.ui.frame(r.fn());
  r.ui.frame(r.fn());
  // Each drag goes well past the slider's track, so the stored buffer must stop at 300 and then at
  // 40.
  ASSERT_TRUE(r.ui.drag("jitter_ms", {2000, 0}, r.fn()));
  EXPECT_EQ(r.settings.jitter_ms, 300u);
  ASSERT_TRUE(r.ui.drag("jitter_ms", {-4000, 0}, r.fn()));
  EXPECT_EQ(r.settings.jitter_ms, 40u);
}

TEST(SettingsWindowUi, VoxSwitchShowsItsSlidersInTheSameFrame) {
  Rig r;
  r.state.settings_tab = 1;
  r.ui.frame(r.fn());
  r.ui.frame(r.fn());
  EXPECT_FALSE(r.has("vox_threshold"));
  ASSERT_TRUE(r.ui.click("vox_enabled", r.fn()));
  EXPECT_TRUE(r.settings.vox_enabled);
  // The rig stores the switch only after drawing, so the sliders must follow the value just
  // clicked and not the one the decision was made with.
  EXPECT_TRUE(r.has("vox_threshold"));
  EXPECT_TRUE(r.has("vox_hangover"));
}

TEST(SettingsWindowUi, NotificationSwitchesMoveOnlyTheirKeyAndOnlyTheLiveOnesReachTheEngine) {
  struct Case {
    const char* item;
    bool state::Settings::*key;
    bool live;
  } cases[] = {{"notify_channel_messages", &state::Settings::notify_channel_messages, false},
               {"notify_dm", &state::Settings::notify_dm, false},
               {"notify_mentions_only", &state::Settings::notify_mentions_only, false},
               {"notify_sound", &state::Settings::notify_sound, true},
               {"notify_dnd_in_call", &state::Settings::notify_dnd_in_call, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Rig r;
    r.state.settings_tab = 7;
    r.ui.frame(r.fn());
    r.ui.frame(r.fn());
    const state::Settings before = r.settings;
    r.all.clear();
    ASSERT_TRUE(r.ui.click(c.item, r.fn()));
    EXPECT_EQ(r.settings.*c.key, !(before.*c.key));
    state::Settings back = r.settings;
    back.*c.key = before.*c.key;
    EXPECT_EQ(back, before);  // no other key moved
    std::size_t live = 0, flags = 0;
    for (const auto& i : r.all) {
      live += i.live.size();
      flags += i.flags.size();
    }
    // Each switch must use exactly one route. Counting both over all frames of the click catches a
    // live switch that is also sent as a plain flag, as well as a change reported twice.
    EXPECT_EQ(live, c.live ? 1u : 0u);
    EXPECT_EQ(flags, c.live ? 0u : 1u);
  }
}

}  // namespace sw
}  // namespace
