// The settings window on the application object: drawn over the screens
// while open, the section kept across openings, Escape and a pending
// confirmation, the file and the profile on closing, the live voice values
// in the frame they change, and one device command with both choices.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app_rig.h"
#include "state/settings/voice_prefs.h"
#include "ui/confirm/confirm.h"

namespace {
namespace settings_app {

// Looks among the items the context holds from drawing, so a change made in a test shows here only
// after a frame has run.
bool has(testapp::AppRig& r, const std::string& label) { return r.ui.ctx().items().find(label).has_value(); }
// Reads r.app when the frame runs and not when the function is made, so it also drives an
// application object that a test puts in later.
std::function<void()> frame_of(testapp::AppRig& r) {
  return [&r] { r.app->update(r.ui.ctx()); };
}

TEST(SettingsWindowApp, ReopensOnTheSectionItClosedOn) {
  testapp::AppRig r;
  r.frame();
  EXPECT_FALSE(has(r, "settings_window"));
  r.app->settings_open = true;
  r.frame();
  r.frame();
  ASSERT_TRUE(has(r, "settings_tab#6"));
  ASSERT_TRUE(r.ui.click("settings_tab#6", frame_of(r)));
  EXPECT_EQ(r.app->settings_ui.settings_tab, 6);
  // The key is queued and acts in the next frame. That frame clears settings_open; the test runs
  // one more before it expects the window to be gone from the items.
  r.ui.key(uictx::Key::Escape);
  r.frame();
  EXPECT_FALSE(r.app->settings_open);
  r.frame();
  EXPECT_FALSE(has(r, "settings_window"));
  r.app->settings_open = true;
  r.frame();
  EXPECT_TRUE(has(r, "settings_window"));
  EXPECT_EQ(r.app->settings_ui.settings_tab, 6);
}

TEST(SettingsWindowApp, EscapeWithAConfirmationPendingKeepsItOpen) {
  testapp::AppRig r;
  r.app->settings_open = true;
  r.frame();
  // Set directly, without the click that would ask for it; Escape then belongs to the question and
  // must not close the window under it.
  r.app->main_window.pending_confirm = ui::confirm::ChangePin{5};
  r.ui.key(uictx::Key::Escape);
  r.frame();
  EXPECT_TRUE(r.app->settings_open);
}

TEST(SettingsWindowApp, ClosingWritesTheFileAndSendsTheProfileOnlySignedIn) {
  // The file is written in both passes; the profile command depends on being connected with an
  // account e-mail.
  for (bool signed_in : {false, true}) {
    testapp::AppRig r;
    if (signed_in)
      r.state->change_without_repaint([](state::State& s) {
        s.conn_status = state::ConnStatus::connected();
        s.account_email = "anna@mail.test";
      });
    r.app->settings.bio = "Лётчик";
    r.app->settings.accent_idx = 3;
    r.app->settings_open = true;
    r.frame();
    // Throws away what starting and opening sent, so the profile counted below comes from the
    // closing.
    r.drain();
    const auto file = r.appdata() / "TALVORIN" / "settings.json";
    // With the file gone, its existence after Escape proves that this closing wrote it.
    std::filesystem::remove(file);
    r.ui.key(uictx::Key::Escape);
    r.frame();
    EXPECT_FALSE(r.app->settings_open);
    EXPECT_TRUE(std::filesystem::exists(file)) << signed_in;
    const auto profiles = r.drain_of<net::cmd::SaveProfile>();
    if (signed_in) {
      ASSERT_EQ(profiles.size(), 1u);
      EXPECT_EQ(profiles[0].bio, "Лётчик");
      EXPECT_EQ(profiles[0].accent_idx, 3);
    } else {
      EXPECT_TRUE(profiles.empty());
    }
  }
}

TEST(SettingsWindowApp, BufferEndsReachTheVoicePrefsInThatFrame) {
  // Built with the third argument set, as is the other test in this file that reads r.voice.
  testapp::AppRig r(1280, 800, true);
  r.app->settings_open = true;
  r.frame();
  r.frame();
  // Dragged far past the end on purpose: the value stops at 300, and the drag back by 5000 stops
  // at 40. The voice side is read without another frame, so a value copied over one frame late
  // would fail here.
  ASSERT_TRUE(r.ui.drag("jitter_ms", {3000, 0}, frame_of(r)));
  EXPECT_EQ(r.voice->get(&state::VoicePrefs::jitter_ms), 300u);
  EXPECT_EQ(r.app->settings.jitter_ms, 300u);
  ASSERT_TRUE(r.ui.drag("jitter_ms", {-5000, 0}, frame_of(r)));
  EXPECT_EQ(r.voice->get(&state::VoicePrefs::jitter_ms), 40u);
  // The other live values stayed.
  EXPECT_EQ(r.voice->get(&state::VoicePrefs::master_volume), state::VoicePrefs{}.master_volume);
}

TEST(SettingsWindowApp, ASpeakerChoiceSendsOneCommandWithTheOldMicrophone) {
  testapp::AppRig r;
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  // Unbounded, so the engine's queue has room for the choice; the full queue has its own test
  // below.
  auto [atx, arx] = net::make_unbounded_channel<audio::AudioCmd>();
  app::CoreLink link{tx, r.state, r.level, r.ptt, nullptr, {}};
  link.audio_cmd_tx = atx;
  link.input_devices = std::make_shared<audio::NameList>(std::vector<std::string>{"Mic A"});
  // Entry 0 of the drop-down is the system default, so the devices start at 1: HDMI is 1 and USB
  // is 2.
  link.output_devices = std::make_shared<audio::NameList>(std::vector<std::string>{"HDMI", "USB"});
  state::Settings s;
  s.input_device = "Mic A";
  // Replaces the rig's application by one over this link, whose command channels the test can
  // read.
  r.app = std::make_unique<app::App>(link, s);
  // The new object has to be pointed at the test's own folder again.
  r.app->chanprefs.path = r.appdata() / "TALVORIN" / "channel-prefs.json";
  r.app->settings_open = true;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("out_dev", frame_of(r)));
  r.frame();
  // The chosen entry again ("По умолчанию") sends nothing.
  ASSERT_TRUE(r.ui.click("out_dev#0", frame_of(r)));
  EXPECT_FALSE(arx.try_recv());
  // The list closed with the first choice, so it is opened again; its entries can be clicked after
  // the next frame.
  ASSERT_TRUE(r.ui.click("out_dev", frame_of(r)));
  r.frame();
  ASSERT_TRUE(r.ui.click("out_dev#2", frame_of(r)));
  auto got = arx.try_recv();
  ASSERT_TRUE(got);
  const auto* set = std::get_if<audio::SetDevices>(&*got.value);
  ASSERT_NE(set, nullptr);
  // The command carries both devices, so the microphone comes from the settings although only the
  // speaker was changed. Sending no input would switch the user's microphone as well.
  EXPECT_EQ(set->input, std::optional<std::string>("Mic A"));
  EXPECT_EQ(set->output, std::optional<std::string>("USB"));
  EXPECT_FALSE(arx.try_recv());
  EXPECT_EQ(r.app->settings.output_device, std::optional<std::string>("USB"));
}

// The engine's command queue full (a supervisor held by a stalled
// device): the choice does not wait on the frame's thread and is not lost
// without a word; it is kept in the settings and the notice says it did
// not take effect.
TEST(SettingsWindowApp, ASpeakerChoiceThatTheStuckEngineCannotTakeIsRefusedWithANotice) {
  testapp::AppRig r;
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  // Bounded, unlike in the test above. Nothing reads arx, so once filled it stays full.
  auto [atx, arx] = runtime::make_channel<audio::AudioCmd>(audio::kAudioCommandQueue);
  // Every send has to be accepted; otherwise the queue would not be exactly full when the choice
  // is made.
  for (std::size_t i = 0; i < audio::kAudioCommandQueue; ++i) ASSERT_EQ(atx.try_send(audio::Tone{1}), runtime::SendResult::Ok);
  app::CoreLink link{tx, r.state, r.level, r.ptt, nullptr, {}};
  link.audio_cmd_tx = atx;
  link.input_devices = std::make_shared<audio::NameList>(std::vector<std::string>{"Mic A"});
  link.output_devices = std::make_shared<audio::NameList>(std::vector<std::string>{"HDMI", "USB"});
  r.app = std::make_unique<app::App>(link, state::Settings{});
  r.app->chanprefs.path = r.appdata() / "TALVORIN" / "channel-prefs.json";
  r.app->settings_open = true;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("out_dev", frame_of(r)));
  r.frame();
  ASSERT_TRUE(r.ui.click("out_dev#2", frame_of(r)));
  EXPECT_EQ(r.app->settings.output_device, std::optional<std::string>("USB"));
  EXPECT_EQ(r.app->main_window.notice, std::optional<std::string>(audio::kAudioCommandRefused));
  // The size is unchanged and one command was dropped: the refused choice neither waited for room
  // nor pushed an older command out.
  EXPECT_EQ(arx.size(), audio::kAudioCommandQueue);
  EXPECT_EQ(arx.dropped(), 1u);
}

TEST(SettingsWindowApp, NotificationSwitchesReachTheirPlaces) {
  testapp::AppRig r(1280, 800, true);
  r.app->settings_open = true;
  r.app->settings_ui.settings_tab = 7;
  r.frame();
  r.frame();
  // This switch starts on and the next one starts off, so one click each shows both directions.
  ASSERT_TRUE(r.ui.click("notify_dm", frame_of(r)));
  EXPECT_FALSE(r.app->settings.notify_dm);
  ASSERT_TRUE(r.ui.click("notify_dnd_in_call", frame_of(r)));
  EXPECT_TRUE(r.app->settings.notify_dnd_in_call);
  EXPECT_TRUE(r.voice->get(&state::VoicePrefs::notify_dnd_in_call));
  EXPECT_TRUE(r.voice->get(&state::VoicePrefs::notify_sound));  // untouched
}

TEST(SettingsWindowApp, TheMicrophonePeakDecaysOnlyWhileItsSectionIsDrawnAndWarns) {
  testapp::AppRig r;
  // The input level the meter reads. It is below the threshold of 0.1 set next, which is what the
  // warning is about.
  r.level->store(0.05f);
  r.app->settings.vox_enabled = true;
  r.app->settings.noise_suppression = false;
  r.app->settings.vox_threshold = 0.1f;
  r.app->settings_open = true;
  r.frame();
  EXPECT_EQ(r.app->settings_ui.mic_peak, 0.0f);  // "ЗВУК": no peak kept
  r.app->settings_ui.settings_tab = 1;
  r.frame();
  // The peak takes the louder of the level and its old value and then decays, all in one frame:
  // 0.05 becomes 0.04975. With silence in the next frame it falls by the same factor again, to
  // about 0.0495.
  EXPECT_FLOAT_EQ(r.app->settings_ui.mic_peak, 0.05f * 0.995f);
  EXPECT_TRUE(has(r, "vox_warning"));  // 0.08 above the peak
  r.level->store(0.0f);
  r.frame();
  EXPECT_FLOAT_EQ(r.app->settings_ui.mic_peak, 0.05f * 0.995f * 0.995f);
  // The peak is still far below the threshold, so it is the noise suppression alone that takes the
  // warning away.
  r.app->settings.noise_suppression = true;
  r.frame();
  EXPECT_FALSE(has(r, "vox_warning"));
}

}  // namespace settings_app
}  // namespace
