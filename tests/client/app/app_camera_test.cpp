// Starting a camera broadcast from the application object: the worker runs
// on the core's video channel and the scripted camera, a missing camera
// ends it by itself, and the camera microphone follows the option.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_rig.h"
#include "fake/fake_camera.h"
#include "fake/fake_video_codec.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

// Tests here start a broadcast inside a GUI frame and watch it from outside: encoded frames arrive
// on a receiver the rig holds, the script tells how many cameras are open, and two counters follow
// the microphone. The App is rebuilt over the rig's own channels, and its camera seams are set
// before the first start. What the worker's thread brings about is polled for, while the effects
// of start_broadcast and stop are checked at once. The script is shared with that thread, so its
// mutex is held to read it.
struct CountingSound : app::SoundSource {
  explicit CountingSound(std::atomic<int>& stops) : stops_(stops) {}
  void stop() override { ++stops_; }
  // A reference to the rig's counter: the count can still be read after the broadcast has dropped
  // this source.
  std::atomic<int>& stops_;
};

struct CameraRig {
  testapp::AppRig r;
  std::shared_ptr<platform::fake::CameraScript> script = std::make_shared<platform::fake::CameraScript>();
  net::Receiver<net::EncodedVideoFrame> video_rx;
  std::atomic<int> cammic_spawns{0}, cammic_stops{0};
  CameraRig() {
    auto [vtx, vrx] = net::make_unbounded_channel<net::EncodedVideoFrame>();
    video_rx = std::move(vrx);
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    // The first App was given no video sender, so a new one is built with the same settings. Its
    // commands go to this tx, not to the channel AppRig::drain() reads, so drain() shows none of
    // them here.
    r.app = std::make_unique<app::App>(app::CoreLink{tx, r.state, r.level, r.ptt, {}, vtx}, r.app->settings);
    auto& d = r.seams().camera_deps;
    d.open = platform::fake::fake_camera_opener(script);
    d.log = [](std::string_view) {};
    d.encoder_factory = [](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      return std::make_unique<platform::fake::FakeVideoEncoder>(cfg);
    };
    r.seams().spawn_cammic = [this]() -> std::unique_ptr<app::SoundSource> {
      ++cammic_spawns;
      return std::make_unique<CountingSound>(cammic_stops);
    };
  }
  template <class F>
  tal_test::Waited wait_until(F f) {
    return tal_test::wait_until(std::move(f), 3s);
  }
};

TEST(AppCamera, BroadcastReachesTheVideoChannelAndStops) {
  CameraRig c;
  c.r.broadcast().video_send_state->level = 1;
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  ASSERT_TRUE(c.r.broadcast().camera_worker);
  EXPECT_EQ(c.r.broadcast().kind, app::BroadcastKind::Camera{});
  ASSERT_TRUE(c.wait_until([&] { return c.video_rx.try_recv().value.has_value(); }));
  EXPECT_TRUE(c.r.broadcast().camera_worker->running());
  ASSERT_TRUE(c.r.broadcast().camera_worker->preview());
  EXPECT_EQ(c.cammic_spawns, 0);  // the sound option is off
  const auto t0 = std::chrono::steady_clock::now();
  c.r.broadcast().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(c.r.broadcast().camera_worker);
  EXPECT_FALSE(c.r.broadcast().kind);
  // Read without waiting: the camera has to be closed by the time stop() returns.
  std::lock_guard lock(c.script->mutex);
  EXPECT_EQ(c.script->live, 0u);
}

TEST(AppCamera, NoCameraClearsRunning) {
  CameraRig c;
  c.script->open_rule = [](const platform::CameraRequest&) -> tl::expected<platform::CameraMode, std::string> {
    return tl::unexpected(std::string("камера не найдена"));
  };
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  ASSERT_TRUE(c.r.broadcast().camera_worker);
  // The camera is opened by the worker, so start_broadcast still makes one, and the failed open
  // shows as running() turning false.
  EXPECT_TRUE(c.wait_until([&] { return !c.r.broadcast().camera_worker->running(); }));
  c.r.broadcast().stop();
}

TEST(AppCamera, NoCameraIsToldOnScreenWithItsCause) {
  CameraRig c;
  c.r.connect_state();
  c.r.session().skip_auto_connect();
  c.script->open_rule = [](const platform::CameraRequest&) -> tl::expected<platform::CameraMode, std::string> {
    return tl::unexpected(std::string("камера не найдена"));
  };
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  ASSERT_TRUE(c.r.broadcast().camera_worker);
  ASSERT_TRUE(c.wait_until([&] { return !c.r.broadcast().camera_worker->running(); }));
  // The start ran in a bare GUI frame without App::update, which is what notices the ended worker
  // and sets the notice.
  EXPECT_FALSE(c.r.app->main_window.notice) << "nothing said before the frame sees the end";
  for (int i = 0; i < 3; ++i) c.r.frame();
  EXPECT_FALSE(c.r.broadcast().camera_worker) << "the ended worker is let go";
  ASSERT_TRUE(c.r.app->main_window.notice);
  EXPECT_EQ(*c.r.app->main_window.notice, "Камера не включилась: камера не найдена");
}

TEST(AppCamera, AStoppedCameraSaysNothing) {
  CameraRig c;
  c.r.connect_state();
  c.r.session().skip_auto_connect();
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  // One encoded frame proves the camera really ran, so the silence checked below belongs to a stop
  // and not to a failed open.
  ASSERT_TRUE(c.wait_until([&] { return c.video_rx.try_recv().value.has_value(); }));
  c.r.broadcast().stop();
  for (int i = 0; i < 3; ++i) c.r.frame();
  EXPECT_FALSE(c.r.app->main_window.notice);
}

TEST(AppCamera, CameraSoundStartsTheMicrophoneAndARestartStopsTheOld) {
  CameraRig c;
  c.r.broadcast().camera_sound = true;
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  EXPECT_EQ(c.cammic_spawns, 1);
  ASSERT_TRUE(c.r.broadcast().cammic);
  // No stop() in between: the start itself has to end the old microphone, so spawns go from 1 to 2
  // and stops from 0 to 1.
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  EXPECT_EQ(c.cammic_spawns, 2);
  EXPECT_EQ(c.cammic_stops, 1);  // the first one, before the second started
  // The option counts at the next start: spawns stay at 2 and the second microphone is let go
  // without a successor.
  c.r.broadcast().camera_sound = false;
  c.r.ui.frame([&] { c.r.app->start_broadcast(c.r.ui.ctx()); });
  EXPECT_EQ(c.cammic_spawns, 2);
  EXPECT_FALSE(c.r.broadcast().cammic);
  c.r.broadcast().stop();
}

}  // namespace
