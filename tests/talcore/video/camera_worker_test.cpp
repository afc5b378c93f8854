// The camera broadcast on the scripted camera: the send limits, the start
// rung, the grab thread's ladder and frame-rate probe in virtual time, its
// failures, and the two threads together (stop while the device stalls,
// no camera, encoder failure pause, previews).

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "fake/fake_camera.h"
#include "fake/fake_video_codec.h"
#include "runtime/thread_name.h"
#include "video/camera_worker.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using platform::fake::CameraScript;

TEST(CameraLimits, Table) {
  struct Case {
    std::uint8_t level;
    std::uint32_t max_dim;
    std::uint8_t congestion;
    std::uint32_t side, fps, interval;
  };
  // Levels 0 and 9 give the same limits as level 5. A nonzero max_dim can only lower the side, and
  // not below 240: 100 gives 240, while 1000 leaves level 1 at 320. Congestion changes the rate
  // above 8, 15 and 30, so 30 fps becomes 22, 15 and 10; level 1 keeps its 10 fps at 9 and drops
  // to 4 at 31. The interval is 1000 / fps rounded down, as in 1000 / 22 = 45.
  const Case cases[] = {
      {1, 0, 0, 320, 10, 100},   {2, 0, 0, 640, 20, 50},     {3, 0, 0, 1280, 30, 33},  {4, 0, 0, 1920, 30, 33},
      {5, 0, 0, 3840, 30, 33},   {0, 0, 0, 3840, 30, 33},    {9, 0, 0, 3840, 30, 33},  {5, 100, 0, 240, 30, 33},
      {5, 1000, 0, 1000, 30, 33}, {1, 1000, 0, 320, 10, 100}, {5, 0, 31, 3840, 10, 100}, {5, 0, 30, 3840, 15, 66},
      {5, 0, 16, 3840, 15, 66},  {5, 0, 15, 3840, 22, 45},   {5, 0, 9, 3840, 22, 45},  {1, 0, 9, 320, 10, 100},
      {5, 0, 8, 3840, 30, 33},   {1, 0, 31, 320, 4, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " max_dim " + std::to_string(c.max_dim) + " c " + std::to_string(c.congestion));
    const auto l = video::send_limits(c.level, c.max_dim, c.congestion);
    EXPECT_EQ(l.max_side, c.side);
    EXPECT_EQ(l.fps, c.fps);
    EXPECT_EQ(l.interval_ms, c.interval);
  }
  // Rungs count downwards from the largest size: the grab tests below see rung 0 open at 1920,
  // rung 2 at 960 and rung 3 at 640. Levels 4 and 5 share rung 0 and differ only in what may be
  // sent.
  EXPECT_EQ(video::start_rung(1), 3);
  EXPECT_EQ(video::start_rung(2), 2);
  EXPECT_EQ(video::start_rung(3), 1);
  EXPECT_EQ(video::start_rung(4), 0);
  EXPECT_EQ(video::start_rung(5), 0);
}

// The grab loop on the test thread, the fake camera moving a virtual clock.
struct GrabRig {
  // The clock must be declared before state, because members are initialised in order and state is
  // built from clock.mono().
  runtime::ManualClock clock;
  std::shared_ptr<CameraScript> script = std::make_shared<CameraScript>();
  std::shared_ptr<video::VideoSendState> state = video::new_send_state(clock.mono());
  // Two sides clear this flag: the advance callback once run_for has passed, and the grab loop
  // itself when it gives up on a failure.
  std::atomic<bool> running{true};
  video::CameraFrameSlot slot;
  std::vector<std::string> log;
  // A width without an entry delivers the mode's own rate; an entry of 0 makes the camera deliver
  // nothing.
  std::map<std::uint32_t, std::uint32_t> fps_by_width;  // delivered fps per mode width
  runtime::MonoDuration run_for = 30s;

  // Runs the grab loop on the calling thread until virtual time reaches run_for or the loop fails.
  // Only the fake camera's advance callback moves the clock, so the default 30 seconds need no
  // real waiting, and the log needs no lock.
  void run() {
    const auto end = clock.mono_now() + run_for;
    script->advance = [this, end](std::chrono::nanoseconds d) {
      clock.advance(d);
      if (clock.mono_now() >= end) running = false;
    };
    script->delivered_fps = [this](const platform::CameraMode& m) {
      auto it = fps_by_width.find(m.width);
      return it == fps_by_width.end() ? m.fps : it->second;
    };
    video::CameraDeps deps;
    deps.open = platform::fake::fake_camera_opener(script);
    deps.clock = &clock.mono();
    deps.log = [this](std::string_view l) { log.emplace_back(l); };
    video::camera_grab_loop(*state, running, slot, deps);
  }
  // Refused attempts count too, since the script records each request whether or not the open
  // succeeds.
  std::vector<std::uint32_t> opened_widths() {
    std::vector<std::uint32_t> w;
    for (const auto& r : script->opens) w.push_back(r.width);
    return w;
  }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

TEST(CameraGrab, Ladder) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::map<std::uint32_t, std::uint32_t> fps;
    std::vector<std::uint32_t> opens;
    std::vector<std::string> lines;
  };
  // A lower rung is kept only if it gains more than 3 fps. Going from 12 to 14 gains 2, so the
  // loop returns to 1920 and holds it. Going from 10 to 14 gains 4, so 1280 stays, but 14 is still
  // under 15 and 960 is tried; that gains nothing, so 1280 is reopened and held. At 20 fps the
  // rate is no longer under 15 and probing ends.
  const Case cases[] = {
      {"12 fps at 1080p, 14 at 720p: back to 1080p and held",
       5,
       {{1920, 12}, {1280, 14}},
       {1920, 1280, 1920},
       {"[camera] 1920x1080 даёт ~12 к/с (<15) — пробую ступень ниже",
        "[camera] 1280x720 даёт ~14 к/с — понижение не помогло (было ~12); держу 1920x1080"}},
      {"12 fps at 1080p, 20 at 720p: stays at 720p", 5, {{1920, 12}, {1280, 20}}, {1920, 1280}, {}},
      {"10, then 14 (more than 3 better), then 14: held at 720p",
       5,
       {{1920, 10}, {1280, 14}, {960, 14}},
       {1920, 1280, 960, 1280},
       {"[camera] 1280x720 даёт ~14 к/с (<15) — пробую ступень ниже",
        "[camera] 960x540 даёт ~14 к/с — понижение не помогло (было ~14); держу 1280x720"}},
      {"30 fps: no change", 4, {}, {1920}, {"[camera] формат 1920x1080@30 к/с RAWRGB"}},
      {"640x480 is never probed", 1, {{640, 5}}, {640}, {"[camera] открыта 640x480 (просили 640x480)"}},
      {"slow at 540p drops to 480p, which is not probed", 2, {{960, 8}, {640, 8}}, {960, 640}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrabRig rig;
    rig.state->level = c.level;
    rig.fps_by_width = c.fps;
    rig.run();
    // The whole list is compared, so this also proves that a held size is not probed again during
    // the 30 virtual seconds.
    EXPECT_EQ(rig.opened_widths(), c.opens);
    for (const auto& l : c.lines) EXPECT_TRUE(rig.logged(l)) << l;
    EXPECT_FALSE(rig.running);
    EXPECT_EQ(rig.script->live, 0u);  // every camera closed
    // Each reopening has to stop the stream it leaves, so starts and stops must balance even after
    // several rungs.
    EXPECT_EQ(rig.script->stops, rig.script->started.size());
  }
}

TEST(CameraGrab, Failures) {
  {
    SCOPED_TRACE("every rung from the start rung fails; nothing larger is tried");
    GrabRig rig;
    rig.state->level = 2;
    rig.script->open_rule = [](const platform::CameraRequest&) -> tl::expected<platform::CameraMode, std::string> {
      return tl::unexpected(std::string("занята"));
    };
    rig.run();
    // Level 2 starts at rung 2, so 960 is tried first, then 640, and the larger 1920 and 1280 are
    // not touched.
    EXPECT_EQ(rig.opened_widths(), (std::vector<std::uint32_t>{960, 640}));
    EXPECT_TRUE(rig.logged("[camera] 960x540 не открылась (занята) — пробую ниже"));
    EXPECT_EQ(rig.log.back(), "[camera] не открыть камеру ни в одном разрешении");
    EXPECT_FALSE(rig.running);
  }
  {
    SCOPED_TRACE("1080p fails, 720p opens at the driver's size");
    GrabRig rig;
    rig.state->level = 5;
    rig.run_for = 1s;
    rig.script->open_rule = [](const platform::CameraRequest& r) -> tl::expected<platform::CameraMode, std::string> {
      if (r.width == 1920) return tl::unexpected(std::string("нет"));
      // The driver may answer with another size than the one asked for. The loop accepts it, and
      // the log line names the real size first and the requested one second.
      return platform::CameraMode{1280, 960, 30, platform::CameraFormat::RawRgb};
    };
    rig.run();
    EXPECT_TRUE(rig.logged("[camera] открыта 1280x960 (просили 1280x720)"));
  }
  {
    SCOPED_TRACE("the stream does not start");
    GrabRig rig;
    // Here the camera opens but starting its stream fails. The loop ends with the cause in its
    // last line instead of trying a lower rung.
    rig.script->start_error = "отказ";
    rig.run();
    EXPECT_EQ(rig.log.back(), "[camera] не открыть поток: отказ");
    EXPECT_FALSE(rig.running);
  }
  {
    SCOPED_TRACE("a read fails");
    GrabRig rig;
    rig.script->fail_after = 5;
    rig.run();
    EXPECT_EQ(rig.log.back(), "[camera] кадр не получен: ошибка ввода-вывода");
    // The stream is stopped even when the loop leaves because of a read error.
    EXPECT_EQ(rig.script->stops, 1u);
    EXPECT_FALSE(rig.running);
    ASSERT_TRUE(rig.slot.frame);  // the newest frame waits, older ones were replaced
    // Five frames were read before the failure; the expected 4 is the last of them, counted from
    // zero.
    EXPECT_EQ(rig.slot.frame->data[0], 4);
  }
  {
    SCOPED_TRACE("a camera that never delivers is polled in slices");
    GrabRig rig;
    rig.state->level = 5;
    rig.fps_by_width = {{1920, 0}};
    rig.run_for = 2s;
    rig.run();
    // Two virtual seconds cut into waits of at most 200 ms make at least 2000 / 200 = 10 timeouts.
    EXPECT_GE(rig.script->timeouts, 10u);
    EXPECT_LE(rig.script->longest_wait, 200ms);
    EXPECT_FALSE(rig.slot.frame);
  }
}

// Fails the test instead of hanging it.
struct Watchdog {
  std::promise<void> done;
  std::thread t;
  // Starts a thread that aborts the whole process unless the promise is set within the limit.
  // Tests declare the watchdog before the rig and the worker handle, so it is destroyed last and
  // also covers a hang in their destructors.
  explicit Watchdog(std::chrono::seconds limit) {
    t = std::thread([f = done.get_future(), limit]() mutable {
      if (f.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "watchdog: the camera worker did not stop\n");
        std::abort();
      }
    });
  }
  // Setting the promise first wakes the thread at once, so the join does not wait for the limit.
  ~Watchdog() {
    done.set_value();
    t.join();
  }
};

// The worker's threads call back into this rig, so log and configs are guarded by log_mutex and
// the counters are atomic. The callbacks capture this, so the rig must not move and must outlive
// the handle returned by the spawn call.
struct WorkerRig {
  std::shared_ptr<CameraScript> script = std::make_shared<CameraScript>();
  std::shared_ptr<video::VideoSendState> state = video::new_send_state();
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::atomic<int> repaints{0};
  std::atomic<int> created{0};
  std::vector<platform::EncoderConfig> configs;
  runtime::Sender<net::EncodedVideoFrame> tx;
  runtime::Receiver<net::EncodedVideoFrame> rx;
  video::CameraDeps deps;
  WorkerRig() {
    auto [t, r] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
    tx = std::move(t);
    rx = std::move(r);
    deps.open = platform::fake::fake_camera_opener(script);
    deps.log = [this](std::string_view l) {
      std::lock_guard lock(log_mutex);
      log.emplace_back(l);
    };
    deps.repaint = [this] { ++repaints; };
    deps.processors = 2;
    // Records the configuration of each encoder the worker asks for, so tests can check the sent
    // size and rate and how often an encoder was created.
    deps.encoder_factory = [this](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      ++created;
      std::lock_guard lock(log_mutex);
      configs.push_back(cfg);
      return std::make_unique<platform::fake::FakeVideoEncoder>(cfg);
    };
  }
  // Matches only at the start of a line, because rfind with position 0 cannot look further. Tests
  // can thus leave out a tail that varies, as with "[camera] формат".
  bool logged(std::string_view prefix) {
    std::lock_guard lock(log_mutex);
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  template <class F>
  tal_test::Waited wait_until(F f, std::chrono::milliseconds limit = 3000ms) {
    return tal_test::wait_until(std::move(f), limit);
  }
};

TEST(CameraWorker, StopWhileTheDeviceNeverDelivers) {
  Watchdog dog(5s);
  WorkerRig rig;
  rig.script->delivered_fps = [](const platform::CameraMode&) { return 0u; };
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  ASSERT_TRUE(h.has_thread());
  // Two timeouts prove that the grab thread is already waiting on the silent device. The script's
  // mutex is needed because that thread updates the counter.
  ASSERT_TRUE(rig.wait_until([&] {
    std::lock_guard lock(rig.script->mutex);
    return rig.script->timeouts >= 2;
  }));
  EXPECT_TRUE(h.running());
  const auto t0 = std::chrono::steady_clock::now();
  h.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 600ms);  // one 200 ms read slice, with room for a loaded machine
  EXPECT_FALSE(h.running());
  std::lock_guard lock(rig.script->mutex);
  EXPECT_LE(rig.script->longest_wait, 200ms);
  EXPECT_EQ(rig.script->live, 0u);
}

TEST(CameraWorker, NoCameraEndsTheBroadcast) {
  Watchdog dog(5s);
  WorkerRig rig;
  rig.script->open_rule = [](const platform::CameraRequest&) -> tl::expected<platform::CameraMode, std::string> {
    return tl::unexpected(std::string("камера не найдена"));
  };
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  // The worker has to end by itself here; stop() is called only afterwards, to join it.
  ASSERT_TRUE(rig.wait_until([&] { return !h.running(); }));
  EXPECT_TRUE(rig.logged("[camera] не открыть камеру ни в одном разрешении"));
  EXPECT_TRUE(rig.logged("[camera] 960x540 не открылась (камера не найдена) — пробую ниже"));  // level 2 starts at 540p
  h.stop();
  // With no camera open there is no picture, so no encoder may be created.
  EXPECT_EQ(rig.created, 0);
  // The cause waits in the preview slot for the GUI, once the thread has joined.
  std::lock_guard lock(h.preview()->mutex);
  EXPECT_EQ(h.preview()->failure, std::optional<std::string>("камера не найдена"));
}

TEST(CameraWorker, AStoppedBroadcastLeavesNoFailure) {
  Watchdog dog(5s);
  WorkerRig rig;
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  // The format line shows that the camera was opened, so the stop hits a working broadcast. Such
  // an ending must leave the failure field empty, or it would look like a lost camera.
  ASSERT_TRUE(rig.wait_until([&] { return rig.logged("[camera] формат"); }));
  h.stop();
  std::lock_guard lock(h.preview()->mutex);
  EXPECT_FALSE(h.preview()->failure);
}

TEST(CameraWorker, SendsScaledPicturesAndPreviews) {
  Watchdog dog(5s);
  WorkerRig rig;
  rig.state->level = 1;  // 640x480, sent at 320 on the longest side, 10 fps
  std::string grab_name, encode_name;
  // The original opener is copied out and captured by value. Calling rig.deps.open from inside the
  // wrapper would call the wrapper itself without end. The encoder factory is wrapped in the same
  // way, and both before the worker starts.
  auto open = rig.deps.open;
  rig.deps.open = [&, open](std::uint32_t i, const platform::CameraRequest& r) {
    grab_name = runtime::thread_name();
    return open(i, r);
  };
  auto factory = rig.deps.encoder_factory;
  rig.deps.encoder_factory = [&, factory](const std::string& n, const platform::EncoderConfig& c) {
    encode_name = runtime::thread_name();
    return factory(n, c);
  };
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  std::vector<net::EncodedVideoFrame> frames;
  ASSERT_TRUE(rig.wait_until([&] {
    while (auto f = rig.rx.try_recv().value) frames.push_back(std::move(*f));
    return frames.size() >= 5;
  }));
  // Previews and encoded frames reach the test by separate paths, so five received frames do not
  // prove that a preview exists yet.
  ASSERT_TRUE(rig.wait_until([&] {
    std::lock_guard lock(h.preview()->mutex);
    return h.preview()->frame.has_value();
  }));
  // The thread names and configs are written by the worker's threads and read below without a
  // lock, so the stop, which joins them, must come first.
  h.stop();
  EXPECT_EQ(grab_name, "talvorin-cam-grab");
  EXPECT_EQ(encode_name, "talvorin-camera");
  ASSERT_GE(rig.configs.size(), 1u);
  // The 640x480 picture is halved to 320x240 for sending, while the preview checked below keeps
  // the camera's full size.
  EXPECT_EQ(rig.configs[0].width, 320u);
  EXPECT_EQ(rig.configs[0].height, 240u);
  EXPECT_EQ(rig.configs[0].fps, 10u);
  EXPECT_EQ(rig.created, 1);
  // The stream must open with a key frame, since a decoder has nothing earlier to refer to.
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(frames[0].kind, 0);
  EXPECT_EQ(frames[0].codec, 1);
  std::lock_guard lock(h.preview()->mutex);
  EXPECT_EQ(h.preview()->frame->width, 640u);
  EXPECT_EQ(h.preview()->frame->height, 480u);
  EXPECT_GE(h.preview()->frame->seq, 1u);
  EXPECT_GE(rig.repaints, 1);
}

TEST(CameraWorker, FullHdIsSentAt1072AndPreviewedAt720) {
  Watchdog dog(10s);
  WorkerRig rig;
  rig.state->level = 4;  // 1920×1080 asked, up to 1920 sent
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  ASSERT_TRUE(rig.wait_until([&] { return rig.rx.try_recv().value.has_value(); }, 5000ms));
  ASSERT_TRUE(rig.wait_until([&] {
    std::lock_guard lock(h.preview()->mutex);
    return h.preview()->frame.has_value();
  }));
  h.stop();
  ASSERT_GE(rig.configs.size(), 1u);
  EXPECT_EQ(rig.configs[0].width, 1920u);
  EXPECT_EQ(rig.configs[0].height, 1072u);  // rounded down to 16 rows
  EXPECT_EQ(rig.configs[0].fps, 30u);
  std::lock_guard lock(h.preview()->mutex);
  // The preview's longest side is limited to 720, and its height follows from the camera's full
  // 1080 rows, not the 1072 sent: 1080 * 720 / 1920 = 405. At three bytes per pixel that makes
  // 874800 bytes.
  EXPECT_EQ(h.preview()->frame->width, 720u);
  EXPECT_EQ(h.preview()->frame->height, 405u);
  EXPECT_EQ(h.preview()->frame->rgb.size(), 720u * 405 * 3);
}

TEST(CameraWorker, EncoderFailurePausesFiveSeconds) {
  Watchdog dog(20s);
  WorkerRig rig;
  runtime::ManualClock clock;
  // The worker and the send state must share the virtual clock, so both are replaced before the
  // spawn.
  rig.deps.clock = &clock.mono();
  rig.state = video::new_send_state(clock.mono());
  rig.state->level = 1;
  // Each frame moves virtual time by its gap; the thread sleeps a little
  // so the encode side keeps up.
  rig.script->advance = [&clock](std::chrono::nanoseconds d) {
    clock.advance(d);
    std::this_thread::sleep_for(2ms);
  };
  std::mutex m;
  std::vector<runtime::MonoTime> attempts;
  rig.deps.encoder_factory = [&](const std::string&, const platform::EncoderConfig&)
      -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
    std::lock_guard lock(m);
    // Attempts are stamped in virtual time, the same time in which the pause is measured.
    attempts.push_back(clock.mono_now());
    return tl::unexpected(platform::CodecError{platform::kCodecInvalidArg, "сломан"});
  };
  const auto start = clock.mono_now();
  auto h = video::spawn_camera_worker(rig.tx, rig.state, rig.deps);
  std::uint64_t seq_before = 0;
  // The limit passed to wait_until is real time, while the condition looks at virtual time. Two
  // virtual seconds fall inside the first five-second pause.
  ASSERT_TRUE(rig.wait_until([&] { return clock.mono_now() - start >= 2s; }, 10000ms));
  {
    std::lock_guard lock(h.preview()->mutex);
    ASSERT_TRUE(h.preview()->frame);
    seq_before = h.preview()->frame->seq;
  }
  ASSERT_TRUE(rig.wait_until([&] { return clock.mono_now() - start >= 12s; }, 15000ms));
  h.stop();
  EXPECT_TRUE(rig.logged("[camera-tx] HW-энкодер отказал (0x80070057) — пауза 5с"));
  std::lock_guard lock(m);
  // If the first attempt comes near time 0, retries can follow near 5 and 10 seconds, so 12
  // seconds hold two or three attempts. More would mean that the pause was cut short.
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_LE(attempts.size(), 3u);
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 5s);
  std::lock_guard plock(h.preview()->mutex);
  EXPECT_GT(h.preview()->frame->seq, seq_before);  // previews go on during the pause
}

}  // namespace
