// The voice bar in the application object: on air sends one command and
// the icon waits for the state; deafen flips the shared voice flag and
// State's copy without a command; the broadcast button stops a running
// broadcast or opens the picker; settings opens its window; leaving stops
// the broadcast before the disconnect is posted and shows the picker.

#include <gtest/gtest.h>

#include "app_rig.h"
#include "state/settings/voice_prefs.h"

namespace {

using testapp::AppRig;

struct OrderWorker : app::BroadcastWorker {
  std::function<void()> on_stop;
  bool running_flag = true;
  void stop() override {
    if (on_stop) on_stop();
  }
  bool running() const override { return running_flag; }
};

std::function<void()> draw_of(AppRig& r) {
  return [&r] { r.app->update(r.ui.ctx()); };
}

TEST(VoiceBarApp, OnAirSendsOneCommandAndLeavesTheStateAlone) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby([](state::State& s) { s.self_voice_active = true; });
  r.drain();
  ASSERT_TRUE(r.ui.click("voice_bar:on_air", draw_of(r)));
  const auto sent = r.drain_of<net::cmd::SetVoiceActive>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].active);
  EXPECT_TRUE(r.state->read([](const state::State& s) { return s.self_voice_active; }));
}

TEST(VoiceBarApp, DeafenFlipsTheSharedFlagAndStatesCopyWithoutACommand) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  r.drain();
  ASSERT_TRUE(r.ui.click("voice_bar:deafen", draw_of(r)));
  EXPECT_TRUE(r.voice->get(&state::VoicePrefs::deafened));
  EXPECT_TRUE(r.state->read([](const state::State& s) { return s.self_deafened; }));
  EXPECT_TRUE(r.drain().empty()) << "deafening sends nothing";
  ASSERT_TRUE(r.ui.click("voice_bar:deafen", draw_of(r)));
  EXPECT_FALSE(r.voice->get(&state::VoicePrefs::deafened));
  EXPECT_FALSE(r.state->read([](const state::State& s) { return s.self_deafened; }));
}

TEST(VoiceBarApp, BroadcastButtonStopsARunningOneElseTogglesThePicker) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  ASSERT_TRUE(r.ui.click("voice_bar:broadcast", draw_of(r)));
  EXPECT_TRUE(r.broadcast().picker_open);
  ASSERT_TRUE(r.ui.click("voice_bar:broadcast", draw_of(r)));
  EXPECT_FALSE(r.broadcast().picker_open);
  int stops = 0;
  auto w = std::make_unique<OrderWorker>();
  w->on_stop = [&] { ++stops; };
  r.broadcast().camera_worker = std::move(w);
  r.frame();
  ASSERT_TRUE(r.ui.click("voice_bar:broadcast", draw_of(r)));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(r.broadcast().camera_worker);
  EXPECT_FALSE(r.broadcast().picker_open);
}

TEST(VoiceBarApp, SettingsButtonOpensTheWindow) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  ASSERT_TRUE(r.ui.click("voice_bar:settings", draw_of(r)));
  EXPECT_TRUE(r.app->settings_open);
}

TEST(VoiceBarApp, LeavingStopsTheBroadcastBeforeTheDisconnect) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  r.drain();
  std::vector<net::NetCommand> sent_before_stop;
  bool stopped = false;
  auto w = std::make_unique<OrderWorker>();
  w->on_stop = [&] {
    stopped = true;
    sent_before_stop = r.drain();
  };
  r.broadcast().screen_worker = std::move(w);
  r.frame();
  ASSERT_TRUE(r.ui.click("voice_bar:leave", draw_of(r)));
  ASSERT_TRUE(stopped);
  for (const auto& c : sent_before_stop) EXPECT_FALSE(std::holds_alternative<net::cmd::Disconnect>(c));
  EXPECT_EQ(r.drain_of<net::cmd::Disconnect>().size(), 1u);
  EXPECT_TRUE(r.app->session.picker_requested());
  EXPECT_FALSE(r.broadcast().screen_worker);
}

// Narrow, the bar sits in the narrow header's row, right of its channel
// toggle, where the row holds its six buttons; it still answers there.
TEST(VoiceBarApp, NarrowWindowShowsTheBarUnderTheHeader) {
  AppRig r(680, 480, true);  // below the wide layout's least width: the narrow layout
  r.sign_in_to_lobby();
  r.frame();
  const auto bar = r.ui.ctx().items().find("voice_bar");
  const auto header = r.ui.ctx().items().find("narrow_channels");
  const auto members = r.ui.ctx().items().find("narrow_members");
  ASSERT_TRUE(bar);
  ASSERT_TRUE(header);
  ASSERT_TRUE(members);
  EXPECT_GT(bar->x0, header->x1);
  EXPECT_LT(bar->x1, members->x0);
  EXPECT_LT(bar->y0, header->y1) << "in the header's row";
  EXPECT_LT(bar->y1, 480 / 2.0f);
  EXPECT_EQ(r.ui.ctx().items().find("voice_bar:leave")->y0, r.ui.ctx().items().find("voice_bar:on_air")->y0)
      << "the six buttons in one row";
  const auto settings = r.ui.ctx().items().find("voice_bar:settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(r.ui.click("voice_bar:settings", draw_of(r)));
  EXPECT_TRUE(r.app->settings_open);
}

}  // namespace
