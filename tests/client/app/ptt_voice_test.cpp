// Push-to-talk end to end: the application object on the real core
// (app::start_core, the voice engine on the test run's PulseAudio daemon
// with its 440 Hz sine source) signed in to tools/testserver --voice, on
// air in a channel. The bar's hold button, pressed and held on the
// headless GUI, makes the server receive voice packets from this user;
// released, they stop within a few frames; before the press nothing goes.
// Switched to voice activation, the bar shows its VOX row and level bar
// and the microphone level it draws moves.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core_start.h"
#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "state/settings/voice_prefs.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cells of the started core the test watches beside the application object.
struct CoreCells {
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<float>> mic_level;
  std::shared_ptr<std::atomic<bool>> screen_ptt;
};

class PttVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pulse = std::getenv("PULSE_SERVER");
    ASSERT_TRUE(pulse && std::string(pulse).rfind("unix:", 0) == 0) << "runs on the test run's PulseAudio daemon";
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
    ASSERT_FALSE(script.empty());
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 120, .channels = "Лобби", .script = script});
    ASSERT_TRUE(server_->listening());
    state::Settings s;
    s.nickname = "Анна";
    s.last_server = server_->address();
    s.vox_enabled = false;
    state::Settings::save(s);

    app::AppStart start;
    start.start_core = [this](state::RepaintHook hook, state::StateHandle st, const state::Settings& settings) {
      auto h = app::start_core(std::move(hook), std::move(st), settings);
      cells_ = CoreCells{h->voice_prefs, h->mic_level, h->talk_hold_b};
      return h;
    };
    start.spawn_hotkey_thread = [] {};  // no keyboard hook on the headless GUI
    start.hotkey_config = &hotkeys_;
    app_ = app::App::create(ui_.ctx(), std::move(start));
    ASSERT_TRUE(cells_.prefs && cells_.screen_ptt);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  void frame() { ui_.frame([&] { app_->update(ui_.ctx()); }); }
  bool has(const char* label) { return ui_.ctx().items().find(label).has_value(); }
  // Draws frames at about 60 a second until `ok` holds or the bound passes.
  template <class F>
  tal_test::Waited frames_until(F&& ok, std::chrono::milliseconds limit) {
    return tal_test::frames_until([&] { frame(); }, std::forward<F>(ok), limit, 16ms);
  }
  // Draws frames for `span` while reading the server's lines; the number
  // of voice packets the server opened from `user` meanwhile.
  int voice_during(std::chrono::milliseconds span, const std::function<void()>& each_frame = {}) {
    int n = 0;
    const std::string mine = "VOICE user=" + user_ + " ";
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      frame();
      if (each_frame) each_frame();
      // A bound under a few milliseconds rounds to none and reads nothing.
      while (auto l = server_->read_line(5ms)) {
        if (l->rfind(mine, 0) == 0 && l->find(" opens=") != std::string::npos) ++n;
        if (l->rfind("JOINED user=", 0) == 0) joined_ = true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return n;
  }
  // Signed in, in the channel, on air, the bar in its push-to-talk form.
  void go_on_air() {
    ASSERT_TRUE(frames_until([&] { return has("ptt_bar"); }, 30s)) << "the main layout with its bar";
    auto login = server_->wait_for("LOGIN ", 10s);
    ASSERT_TRUE(login);
    app_->send(net::cmd::JoinChannel{std::nullopt, 1});
    // A wall-clock bound: under a loaded machine a frame can take long.
    for (const auto until = Clock::now() + 20s; Clock::now() < until && !joined_;) {
      frame();
      if (auto l = server_->read_line(50ms)) {
        if (l->rfind("JOINED user=", 0) == 0) {
          joined_ = true;
          user_ = l->substr(std::string("JOINED user=").size(), l->find(' ', 12) - 12);
        }
      }
    }
    ASSERT_TRUE(joined_) << "the server saw the join";
    app_->send(net::cmd::SetVoiceActive{true});
    ASSERT_TRUE(frames_until([&] { return has("ptt_hold"); }, 10s)) << "on air in push-to-talk mode";
  }

  tal_test::ScratchDir dir_;
  tal_test::EnvOverride appdata_{"APPDATA", dir_.path().string()};
  tal_test::EnvOverride home_{"HOME", dir_.path().string()};
  tal_test::EnvOverride dbus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  testui::HeadlessUi ui_{980, 660};
  hotkey::HotkeyConfig hotkeys_;
  CoreCells cells_;
  std::unique_ptr<tal_test::TestServer> server_;
  std::unique_ptr<app::App> app_;
  bool joined_ = false;
  std::string user_;
};

TEST_F(PttVoice, HoldingTheBarsButtonSendsVoiceAndReleasingStopsIt) {
  ASSERT_NO_FATAL_FAILURE(go_on_air());
  // Not held: the loud sine source sends nothing.
  EXPECT_EQ(voice_during(1500ms), 0) << "no voice before the press";
  EXPECT_FALSE(cells_.screen_ptt->load());

  ASSERT_TRUE(ui_.press("ptt_hold", [&] { app_->update(ui_.ctx()); }));
  EXPECT_TRUE(app_->keys.screen_ptt_held());
  bool flag_kept = true;
  const int held = voice_during(2000ms, [&] { flag_kept = flag_kept && cells_.screen_ptt->load(); });
  EXPECT_TRUE(flag_kept) << "the engine's cell stays set while the button is down";
  // 20 ms packets: about 100 in two seconds; the first ones wait for the
  // encoder to open and the voice path to say hello.
  EXPECT_GE(held, 40) << "voice while held";

  ui_.release([&] { app_->update(ui_.ctx()); });
  EXPECT_FALSE(app_->keys.screen_ptt_held());
  EXPECT_FALSE(cells_.screen_ptt->load());
  // The packets already encoded or in flight at the release still arrive:
  // a few frames' worth, then nothing.
  const int tail = voice_during(300ms);
  EXPECT_LE(tail, 12) << "stopped within a few frames";
  EXPECT_EQ(voice_during(1500ms), 0) << "nothing after the release";
}

TEST_F(PttVoice, VoiceActivationShowsTheVoxRowWithAMovingLevel) {
  ASSERT_NO_FATAL_FAILURE(go_on_air());
  cells_.prefs->set(&state::VoicePrefs::vox_enabled, true);
  ASSERT_TRUE(frames_until([&] { return has("ptt_title") && !has("ptt_hold"); }, 5s)) << "the VOX row";
  EXPECT_TRUE(has("ptt_level"));
  float low = 1e9f, high = 0;
  // The test daemon's sine source hands its samples over in bursts up to
  // two seconds apart, so the level is watched for up to six seconds.
  for (int second = 0; second < 6 && !(low < high && high > 0.01f); ++second)
    (void)voice_during(1000ms, [&] {
      const float l = cells_.mic_level->load();
      low = std::min(low, l);
      high = std::max(high, l);
    });
  // The capture chain's noise suppressor takes a steady tone down to a few
  // hundredths (and mostly judges it no speech, so what voice activation
  // sends of it is not asserted): above silence, and moving.
  EXPECT_GT(high, 0.01f) << "the sine source's level reaches the bar";
  EXPECT_LT(low, high) << "the level moves";
  EXPECT_FALSE(cells_.screen_ptt->load());
}

}  // namespace
