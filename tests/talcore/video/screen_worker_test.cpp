// The screen broadcast on the scripted screen in virtual time: the send
// limits, the failure caps, losing and regaining the fast path, re-sending
// a still screen, a window that goes away and comes back, a wide region's
// size, previews and statistics; the thread itself on real time; and the
// screen benchmark's lines.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

#include "fake/fake_screen_capture.h"
#include "fake/fake_video_codec.h"
#include "runtime/thread_name.h"
#include "video/screen_worker.h"

namespace screen_worker_test {

using namespace std::chrono_literals;
using platform::CaptureArea;
using platform::ScreenRegion;
using platform::fake::ScreenScript;

TEST(ScreenLimits, Table) {
  struct Case {
    std::uint8_t level, codec;
    std::uint32_t max_dim;
    std::uint8_t congestion;
    std::uint32_t cap;
    std::uint32_t side, fps, interval;
  };
  const Case cases[] = {
      {1, 1, 0, 0, 0, 960, 10, 100},     {2, 2, 0, 0, 0, 1920, 30, 33},    {2, 1, 0, 0, 0, 1920, 30, 33},
      {3, 2, 0, 0, 0, 3840, 30, 33},     {4, 2, 0, 0, 0, 3840, 60, 16},    {5, 2, 0, 0, 0, 7680, 60, 16},
      {5, 1, 0, 0, 0, 4096, 60, 16},     {0, 2, 0, 0, 0, 7680, 60, 16},    {9, 1, 0, 0, 0, 4096, 60, 16},
      {5, 2, 200, 0, 0, 240, 60, 16},    {5, 2, 1000, 0, 0, 1000, 60, 16}, {1, 2, 5000, 0, 0, 960, 10, 100},
      {5, 2, 0, 31, 0, 7680, 20, 50},    {5, 2, 0, 30, 0, 7680, 30, 33},   {5, 2, 0, 16, 0, 7680, 30, 33},
      {5, 2, 0, 15, 0, 7680, 45, 22},    {5, 2, 0, 9, 0, 7680, 45, 22},    {5, 2, 0, 8, 0, 7680, 60, 16},
      {1, 2, 0, 9, 0, 960, 10, 100},     {1, 2, 0, 31, 0, 960, 4, 250},    {2, 2, 0, 20, 0, 1920, 15, 66},
      {5, 2, 0, 0, 2560, 2560, 60, 16},  {5, 1, 0, 0, 1280, 1280, 60, 16}, {5, 2, 240, 0, 1280, 240, 60, 16},
      {1, 2, 0, 0, 2560, 960, 10, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " codec " + std::to_string(c.codec) + " max_dim " + std::to_string(c.max_dim) +
                 " c " + std::to_string(c.congestion) + " cap " + std::to_string(c.cap));
    const auto l = video::screen_limits(c.level, c.codec, c.max_dim, c.congestion, c.cap);
    EXPECT_EQ(l.max_side, c.side);
    EXPECT_EQ(l.fps, c.fps);
    EXPECT_EQ(l.interval_ms, c.interval);
  }
  const std::uint32_t caps[] = {0, 0, 0, 2560, 2560, 1920, 1920, 1280, 1280, 1280};
  for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(video::failure_cap(n), caps[n]) << n;
}

// One outcome per encode call, shared by every encoder the factory makes.
struct EncodeScript {
  std::mutex mutex;
  std::deque<bool> outcomes;  // false: this call fails; empty: succeed
  std::vector<runtime::MonoDuration> at;  // when each call came (since the rig's start)
  std::vector<platform::EncoderConfig> configs;
};

class ScriptedEncoder final : public platform::VideoEncoder {
 public:
  ScriptedEncoder(platform::EncoderConfig cfg, std::shared_ptr<EncodeScript> s, std::function<runtime::MonoDuration()> elapsed)
      : inner_(cfg), s_(std::move(s)), elapsed_(std::move(elapsed)) {}
  tl::expected<std::vector<platform::EncodedPacket>, platform::CodecError> encode(std::span<const std::uint8_t> nv12,
                                                                                  bool force_key) override {
    {
      std::lock_guard lock(s_->mutex);
      s_->at.push_back(elapsed_());
      if (!s_->outcomes.empty()) {
        const bool ok = s_->outcomes.front();
        s_->outcomes.pop_front();
        if (!ok) return tl::unexpected(platform::CodecError{platform::kCodecInvalidArg, "сломан"});
      }
    }
    return inner_.encode(nv12, force_key);
  }
  tl::expected<std::vector<platform::EncodedPacket>, platform::CodecError> drain() override { return inner_.drain(); }
  bool set_bitrate(std::uint32_t bps) override { return inner_.set_bitrate(bps); }
  const std::string& name() const override { return inner_.name(); }

 private:
  platform::fake::FakeVideoEncoder inner_;
  std::shared_ptr<EncodeScript> s_;
  std::function<runtime::MonoDuration()> elapsed_;
};

// A window whose bounds follow virtual time.
class ScriptedWindows final : public platform::WindowLookup {
 public:
  std::function<std::optional<platform::WindowBounds>(std::uint64_t)> bounds;
  std::vector<std::uint64_t> asked;
  std::optional<platform::WindowBounds> window_frame_bounds(std::uint64_t handle) override {
    asked.push_back(handle);
    return bounds ? bounds(handle) : std::nullopt;
  }
};

// screen_thread_main on the test thread: the scripted screen and the
// pacing sleeps move the virtual clock; the run ends after `run_for`.
struct ScreenRig {
  runtime::ManualClock clock;
  const runtime::MonoTime start = clock.mono_now();
  std::shared_ptr<ScreenScript> script = std::make_shared<ScreenScript>();
  std::shared_ptr<EncodeScript> enc = std::make_shared<EncodeScript>();
  std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
  std::shared_ptr<video::VideoSendState> state = video::new_send_state(clock.mono());
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<video::PreviewSlot> preview = std::make_shared<video::PreviewSlot>();
  runtime::Sender<net::EncodedVideoFrame> tx;
  runtime::Receiver<net::EncodedVideoFrame> rx;
  std::vector<std::pair<runtime::MonoDuration, std::string>> log;
  int conversions = 0, repaints = 0;
  runtime::MonoDuration run_for = 2s;
  video::ScreenTarget target;
  video::ScreenDeps deps;

  ScreenRig() {
    auto [t, r] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
    tx = std::move(t);
    rx = std::move(r);
    script->output = {0, 0, 256, 144};
    script->primary = ScreenRegion{0, 0, 256, 144};
    script->advance = [this](std::chrono::nanoseconds d) { move(d); };
    deps.capture = platform::fake::fake_screen_capture(script);
    deps.windows = windows;
    deps.clock = &clock.mono();
    deps.sleep = [this](runtime::MonoDuration d) {
      EXPECT_LE(d, 20ms);
      move(d);
    };
    deps.log = [this](std::string_view l) { log.emplace_back(elapsed(), std::string(l)); };
    deps.repaint = [this] { ++repaints; };
    deps.processors = 1;
    deps.convert = [this](const video::yuv::BgrxView& v, video::yuv::PictureBytes reuse) {
      ++conversions;
      return video::yuv::bgrx_to_nv12(v, {1, {}}, std::move(reuse));
    };
    deps.encoder_factory = [this](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      {
        std::lock_guard lock(enc->mutex);
        enc->configs.push_back(cfg);
      }
      return std::make_unique<ScriptedEncoder>(cfg, enc, [this] { return elapsed(); });
    };
  }
  runtime::MonoDuration elapsed() const { return clock.mono_now() - start; }
  void move(runtime::MonoDuration d) {
    clock.advance(d);
    if (elapsed() >= run_for) running->store(false);
  }
  void run() { video::screen_thread_main(running, state, tx, preview, target, deps); }

  std::vector<std::string> lines_with(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& [t, l] : log)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::optional<runtime::MonoDuration> when_logged(std::string_view line) const {
    for (const auto& [t, l] : log)
      if (l == line) return t;
    return std::nullopt;
  }
  std::vector<net::EncodedVideoFrame> frames() {
    std::vector<net::EncodedVideoFrame> out;
    while (auto f = rx.try_recv().value) out.push_back(std::move(*f));
    return out;
  }
};

TEST(ScreenThread, RepeatedEncoderFailuresLowerTheSizeCap) {
  ScreenRig rig;
  rig.state->level = 5;
  rig.state->codec_pref = 2;  // 7680 on the longest side, so the caps show in the grabs
  // F F F | S | F×7 | S | F F F | S …
  for (bool ok : {false, false, false, true, false, false, false, false, false, false, false, true, false, false, false})
    rig.enc->outcomes.push_back(ok);
  rig.run_for = 150s;
  rig.run();

  EXPECT_EQ(rig.lines_with("[screen-tx] HW-энкодер отказал").size(), 13u);
  EXPECT_EQ(rig.lines_with("[screen-tx] HW-энкодер отказал")[0], "[screen-tx] HW-энкодер отказал (0x80070057) — пауза 10с");
  EXPECT_EQ(rig.lines_with("[screen-tx] энкодер не тянет"),
            (std::vector<std::string>{"[screen-tx] энкодер не тянет — снижаю до 2560", "[screen-tx] энкодер не тянет — снижаю до 1920",
                                      "[screen-tx] энкодер не тянет — снижаю до 1280", "[screen-tx] энкодер не тянет — снижаю до 2560"}));
  // No picture is encoded for 10 s after a failure; a success clears the pause.
  std::lock_guard lock(rig.enc->mutex);
  ASSERT_GE(rig.enc->at.size(), 16u);
  for (std::size_t i = 1; i < 15; ++i) EXPECT_GE(rig.enc->at[i] - rig.enc->at[i - 1], i == 4 || i == 12 ? 0s : 10s) << i;
  // The grabs follow the cap: 7680 before the third failure, 2560 at the end.
  std::lock_guard slock(rig.script->mutex);
  EXPECT_EQ(rig.script->grab_calls.front().max_side, 7680u);
  EXPECT_EQ(rig.script->grab_calls.back().max_side, 2560u);
  bool saw[3] = {false, false, false};
  for (const auto& c : rig.script->grab_calls) {
    saw[0] |= c.max_side == 2560;
    saw[1] |= c.max_side == 1920;
    saw[2] |= c.max_side == 1280;
  }
  EXPECT_TRUE(saw[0] && saw[1] && saw[2]);
}

TEST(ScreenThread, ALostFastPathFallsBackAndIsTriedAgainEveryThreeSeconds) {
  ScreenRig rig;
  rig.target.region = ScreenRegion{100, 50, 64, 64};
  rig.script->creates = {std::nullopt, platform::CaptureError{0xA, "BadMatch"}, std::nullopt};
  std::optional<runtime::MonoDuration> lost_at;
  rig.script->grab_rule = [&](const CaptureArea&, std::uint32_t) {
    if (!lost_at && rig.elapsed() >= 1s) {
      lost_at = rig.elapsed();
      return platform::fake::screen_lost();
    }
    return platform::fake::screen_picture();
  };
  std::vector<runtime::MonoDuration> plain_at;
  rig.script->plain_rule = [&](const CaptureArea&, std::uint32_t) {
    plain_at.push_back(rig.elapsed());
    return platform::fake::screen_picture();
  };
  rig.run_for = 8s;
  rig.run();

  EXPECT_EQ(rig.log.front().second, "[screen] захват: XShm");
  ASSERT_TRUE(lost_at);
  const auto restored = rig.when_logged("[screen] XShm восстановлен");
  ASSERT_TRUE(restored);
  // The retry after the loss fails, the one 3 s later succeeds.
  EXPECT_GE(*restored - *lost_at, 6s);
  EXPECT_LT(*restored - *lost_at, 6s + 100ms);
  std::lock_guard lock(rig.script->mutex);
  ASSERT_EQ(rig.script->create_starts.size(), 3u);
  for (const auto& p : rig.script->create_starts) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 100);  // the region's corner picks the monitor
    EXPECT_EQ(p->y, 50);
  }
  // The plain path runs from the cycle after the loss until the fast path is back.
  ASSERT_FALSE(plain_at.empty());
  EXPECT_GT(plain_at.front(), *lost_at);
  EXPECT_LT(plain_at.front(), *lost_at + 50ms);
  EXPECT_LE(plain_at.back(), *restored);
  EXPECT_GE(rig.script->grab_calls.size(), 55u);  // a second before the loss, a second after the return
  for (const auto& c : rig.script->plain_calls) EXPECT_EQ(c.area, rig.target.region);
  EXPECT_EQ(rig.script->live, 0u);  // the thread's duplication went with it
}

TEST(ScreenThread, NoFastPathAtStartIsLoggedWithTheXError) {
  ScreenRig rig;
  rig.script->create_fallback = platform::CaptureError{0, "нет расширения MIT-SHM"};
  rig.run_for = 1s;
  rig.run();
  ASSERT_GE(rig.log.size(), 2u);
  EXPECT_EQ(rig.log[0].second, "[xshm] недоступен (откат на XGetImage): нет расширения MIT-SHM (0x00000000)");
  EXPECT_EQ(rig.log[1].second, "[screen] захват: XGetImage (XShm недоступен)");
  EXPECT_TRUE(rig.lines_with("XShm восстановлен").empty());
  std::lock_guard lock(rig.script->mutex);
  EXPECT_EQ(rig.script->create_starts.size(), 1u);  // the next try would be at 3 s
  EXPECT_GE(rig.script->plain_calls.size(), 25u);
  EXPECT_EQ(rig.script->plain_calls.front().area, std::nullopt);  // the whole screen
  EXPECT_EQ(rig.script->plain_calls.front().max_side, 1920u);
}

TEST(ScreenThread, TheWholeScreenIsThePrimaryMonitorOnBothPaths) {
  // Two monitors, the primary on the right: the fast path opens on it, at
  // the start and on the retry after a failed open, so the whole screen is
  // what the plain path and the region picker show, never the left one.
  ScreenRig rig;
  rig.script->monitors = {ScreenRegion{0, 0, 1920, 1080}, ScreenRegion{1920, 0, 1920, 1080}};
  rig.script->primary = ScreenRegion{1920, 0, 1920, 1080};
  rig.script->creates = {platform::CaptureError{0, "нет расширения MIT-SHM"}};
  rig.run_for = 4s;
  rig.run();
  std::lock_guard lock(rig.script->mutex);
  ASSERT_EQ(rig.script->create_starts.size(), 2u);
  for (const auto& p : rig.script->create_starts) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 1920);
    EXPECT_EQ(p->y, 0);
  }
  ASSERT_FALSE(rig.script->plain_calls.empty());
  EXPECT_EQ(rig.script->plain_calls.front().area, std::nullopt);  // the plain path's own primary screen
}

TEST(ScreenThread, AStillScreenIsSentAgainEveryHundredMillisecondsWithoutConverting) {
  ScreenRig rig;
  rig.script->grabs = {platform::fake::screen_picture(77)};
  rig.script->grab_rule = [](const CaptureArea&, std::uint32_t) { return platform::fake::screen_no_image(); };
  rig.run_for = 2s;
  rig.run();

  EXPECT_EQ(rig.conversions, 1);
  const auto frames = rig.frames();
  std::lock_guard lock(rig.enc->mutex);
  EXPECT_EQ(rig.enc->configs.size(), 1u);
  ASSERT_GE(rig.enc->at.size(), 14u);  // about every 133 ms (the first 33 ms cycle past 100 ms)
  EXPECT_LE(rig.enc->at.size(), 21u);
  for (std::size_t i = 1; i < rig.enc->at.size(); ++i) {
    EXPECT_GE(rig.enc->at[i] - rig.enc->at[i - 1], 100ms) << i;
    EXPECT_LE(rig.enc->at[i] - rig.enc->at[i - 1], 150ms) << i;
  }
  ASSERT_EQ(frames.size(), rig.enc->at.size());
  for (const auto& f : frames) {
    EXPECT_EQ(f.kind, 1);  // Screen
    ASSERT_GE(f.data.size(), 2u);
    EXPECT_EQ(f.data[1], frames[0].data[1]);  // the same picture each time
  }
  EXPECT_EQ(rig.repaints, 1);  // only new pictures are previewed
}

TEST(ScreenThread, AMinimisedWindowKeepsItsLastPictureAndIsNeverTheWholeScreen) {
  ScreenRig rig;
  rig.target.kind = video::kScreenKindWindow;
  rig.target.window = 0x4200007;
  rig.target.region = ScreenRegion{10, 20, 160, 96};
  const platform::WindowBounds shown{10, 20, 170, 116}, moved{40, 30, 200, 126};
  // Shown, then minimised (no bounds) 1–2 s, too small 2–3 s, then restored elsewhere.
  rig.windows->bounds = [&](std::uint64_t h) -> std::optional<platform::WindowBounds> {
    if (h != 0x4200007) return std::nullopt;
    const auto t = rig.elapsed();
    if (t < 1s) return shown;
    if (t < 2s) return std::nullopt;
    if (t < 3s) return platform::WindowBounds{0, 0, 10, 10};
    return moved;
  };
  std::vector<runtime::MonoDuration> grab_at;
  rig.script->grab_rule = [&](const CaptureArea&, std::uint32_t) {
    grab_at.push_back(rig.elapsed());
    return platform::fake::screen_picture();
  };
  rig.run_for = 4s;
  rig.run();

  std::lock_guard lock(rig.script->mutex);
  ASSERT_FALSE(rig.script->grab_calls.empty());
  for (const auto& c : rig.script->grab_calls) {
    ASSERT_TRUE(c.area);  // never the whole screen
    EXPECT_TRUE(*c.area == (ScreenRegion{10, 20, 160, 96}) || *c.area == (ScreenRegion{40, 30, 160, 96}));
  }
  EXPECT_TRUE(rig.script->plain_calls.empty());
  for (auto t : grab_at) EXPECT_TRUE(t < 1s || t >= 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  ASSERT_FALSE(grab_at.empty());
  EXPECT_TRUE(std::any_of(grab_at.begin(), grab_at.end(), [](auto t) { return t >= 3s && t < 3s + 40ms; }));  // live at once
  EXPECT_EQ(rig.script->grab_calls.back().area, (ScreenRegion{40, 30, 160, 96}));
  // Re-sent while away: about every 100 ms (paced to 33 ms cycles) from 1 s to 3 s.
  std::lock_guard elock(rig.enc->mutex);
  const auto away = std::count_if(rig.enc->at.begin(), rig.enc->at.end(), [](auto t) { return t >= 1s && t < 3s; });
  EXPECT_GE(away, 13);
  EXPECT_LE(away, 21);
  EXPECT_EQ(rig.conversions, int(grab_at.size()));  // every new picture, none of the re-sent ones
}

TEST(ScreenThread, APictureTakenAsTheWindowGoesIsNeitherSentNorKept) {
  ScreenRig rig;
  rig.target.kind = video::kScreenKindWindow;
  rig.target.window = 0x4200007;
  const platform::WindowBounds shown{10, 20, 170, 116};
  bool gone = false;
  rig.windows->bounds = [&](std::uint64_t) -> std::optional<platform::WindowBounds> {
    if (gone) return std::nullopt;
    return shown;
  };
  int grabs = 0;
  rig.script->grab_rule = [&](const CaptureArea&, std::uint32_t) {
    if (++grabs == 3) gone = true;  // minimised while the third copy is made
    return platform::fake::screen_picture();
  };
  rig.run_for = 1s;
  rig.run();
  EXPECT_EQ(grabs, 3);
  EXPECT_EQ(rig.conversions, 2) << "the picture taken as the window went is not converted";
  std::lock_guard elock(rig.enc->mutex);
  EXPECT_GE(rig.enc->at.size(), 8u) << "the kept picture is re-sent meanwhile";
}

TEST(ScreenThread, AWideRegionIsSentAtTheLevelsSide) {
  struct Case {
    const char* name;
    bool fast;
  };
  for (const Case c : {Case{"fast path", true}, Case{"plain path", false}}) {
    SCOPED_TRACE(c.name);
    ScreenRig rig;
    rig.script->output = {0, 0, 7680, 2160};
    if (!c.fast) rig.script->create_fallback = platform::CaptureError{0, "нет"};
    rig.state->level = 2;
    rig.state->codec_pref = 2;
    rig.target.region = ScreenRegion{0, 500, 5000, 100};
    rig.run_for = 200ms;
    rig.run();
    std::lock_guard lock(rig.enc->mutex);
    ASSERT_EQ(rig.enc->configs.size(), 1u);
    EXPECT_EQ(rig.enc->configs[0].width, 1920u);
    EXPECT_EQ(rig.enc->configs[0].height, 32u);  // 38.4 → 38 → 32
    EXPECT_EQ(rig.enc->configs[0].fps, 30u);
    EXPECT_EQ(rig.enc->configs[0].codec, platform::VideoCodecId::Hevc);
    std::lock_guard slock(rig.script->mutex);
    const auto& calls = c.fast ? rig.script->grab_calls : rig.script->plain_calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].max_side, 1920u);
    EXPECT_EQ(calls[0].area, rig.target.region);
  }
}

TEST(ScreenThread, PreviewsAreSmallAndStatisticsComeEveryThreeSeconds) {
  ScreenRig rig;
  rig.script->output = {0, 0, 2560, 1440};
  rig.state->level = 5;
  rig.state->codec_pref = 2;
  rig.state->congestion = 31;  // 20 fps, to keep the big pictures few
  rig.run_for = 3100ms;
  rig.run();

  {
    // Not drawn yet: the picture fitted into the undrawn square, in the
    // texture's format, through the channel (the camera's slot stays empty).
    auto r = rig.preview->rgba.try_recv();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value->width, 480u);
    EXPECT_EQ(r.value->height, 270u);
    EXPECT_EQ(r.value->rgba.size(), 480u * 270 * 4);
    std::lock_guard lock(rig.preview->mutex);
    EXPECT_FALSE(rig.preview->frame);
  }
  // A preview at most every 100 ms: 20 fps gives one in every other
  // picture; each was sent (one waits, the rest were pushed out unseen).
  EXPECT_GE(rig.repaints, 28);
  EXPECT_LE(rig.repaints, 32);
  EXPECT_EQ(rig.preview->rgba_tx.dropped() + 1, std::size_t(rig.repaints));
  const auto stats = rig.lines_with("[screen-tx] отдано=");
  ASSERT_EQ(stats.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stats[0], m,
                               std::regex(R"(\[screen-tx\] отдано=(\d+) \(~(\d+) fps\) grab_avg=2мс enc_avg=\d+мс кадр≈0КБ уровень_dim=7680 кодек=Hevc)")))
      << stats[0];
  const int sent = std::stoi(m[1]);
  EXPECT_EQ(std::stoi(m[2]), sent / 3);
  EXPECT_GE(sent, 58);
  EXPECT_LE(sent, 61);
}

TEST(ScreenPreview, SizeFollowsTheDrawnBox) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, out_w, out_h;
  };
  const Case cases[] = {
      {1920, 1072, 0, 0, 480, 268},       // not drawn: the undrawn square
      {1920, 1072, 0, 300, 480, 268},     // half a box is no box
      {1920, 1072, 640, 360, 640, 357},   // a tile: its width binds
      {1920, 1072, 640, 200, 358, 200},   // a flat box: its height binds
      {1920, 1072, 1920, 1072, 1024, 572},  // full screen: no more than the cap
      {1920, 1072, 4000, 4000, 1024, 572},
      {320, 176, 640, 360, 320, 176},     // never larger than the picture
      {1280, 720, 304, 171, 304, 171},    // the preview window's content
      {16, 4000, 100, 100, 1, 100},       // a sliver keeps one column
      {0, 100, 100, 100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.box_w) + "x" + std::to_string(c.box_h));
    const auto [w, h] = video::screen_preview_size(c.w, c.h, c.box_w, c.box_h);
    EXPECT_EQ(w, c.out_w);
    EXPECT_EQ(h, c.out_h);
  }
}

TEST(ScreenThread, PreviewsAreMadeAtTheDrawnSizeFromTheScreensPixels) {
  ScreenRig rig;
  rig.script->output = {0, 0, 1280, 720};
  rig.script->grabs = {platform::fake::screen_picture(0x5A)};
  rig.script->grab_rule = [](const CaptureArea&, std::uint32_t) { return platform::fake::screen_no_image(); };
  rig.preview->drawn_width = 320;
  rig.preview->drawn_height = 180;
  rig.run_for = 1s;
  rig.run();

  auto r = rig.preview->rgba.try_recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value->width, 320u);
  EXPECT_EQ(r.value->height, 180u);
  ASSERT_EQ(r.value->rgba.size(), 320u * 180 * 4);
  for (std::size_t i = 0; i < r.value->rgba.size(); ++i)
    ASSERT_EQ(r.value->rgba[i], i % 4 == 3 ? 255 : 0x5A) << i;  // R, G, B from the screen, opaque
  // One picture in a second of a still screen: one preview, nothing more to upload.
  EXPECT_EQ(rig.repaints, 1);
  EXPECT_FALSE(rig.preview->rgba.try_recv());
  EXPECT_EQ(rig.conversions, 1);
}

// Fails the test instead of hanging it.
struct Watchdog {
  std::promise<void> done;
  std::thread t;
  explicit Watchdog(std::chrono::seconds limit) {
    t = std::thread([f = done.get_future(), limit]() mutable {
      if (f.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "watchdog: the screen worker did not stop\n");
        std::abort();
      }
    });
  }
  ~Watchdog() {
    done.set_value();
    t.join();
  }
};

TEST(ScreenWorker, RunsOnItsOwnThreadAndStopsWithinASlice) {
  Watchdog dog(10s);
  auto script = std::make_shared<ScreenScript>();
  script->output = {0, 0, 320, 240};
  std::string thread_name;
  std::mutex m;
  script->grab_rule = [&](const CaptureArea&, std::uint32_t) {
    std::lock_guard lock(m);
    thread_name = runtime::thread_name();
    return platform::fake::screen_picture();
  };
  auto [tx, rx] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
  video::ScreenDeps deps;
  deps.capture = platform::fake::fake_screen_capture(script);
  deps.windows = std::make_shared<ScriptedWindows>();
  deps.log = [](std::string_view) {};
  deps.processors = 1;
  deps.encoder_factory = [](const std::string&, const platform::EncoderConfig& cfg)
      -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
    return std::make_unique<platform::fake::FakeVideoEncoder>(cfg);
  };
  auto state = video::new_send_state();
  state->level = 1;  // 10 fps: the thread spends its time in the pacing sleeps
  auto h = video::spawn_screen_worker(tx, state, {}, deps);
  ASSERT_TRUE(h.has_thread());
  int got = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (got < 3 && std::chrono::steady_clock::now() < end) {
    if (rx.try_recv().value) ++got;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(got, 3);
  EXPECT_TRUE(h.running());
  const auto t0 = std::chrono::steady_clock::now();
  h.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);  // a 20 ms slice, with room for a loaded machine
  EXPECT_FALSE(h.running());
  std::lock_guard lock(m);
  EXPECT_EQ(thread_name, "talvorin-screen");
  std::lock_guard slock(script->mutex);
  EXPECT_EQ(script->live, 0u);
}

TEST(ScreenBench, Lines) {
  using platform::fake::ScreenStep;
  struct Case {
    const char* name;
    std::optional<platform::CaptureError> create_error;
    std::function<ScreenStep(int call)> grab;  // the fast path's answer to its n-th call
    int sleeps;                                // 8 ms each, after an empty grab
    std::vector<std::string> lines;
  };
  const auto every = [](int) { return platform::fake::screen_picture(); };
  const auto every_other = [](int n) { return n % 2 ? platform::fake::screen_no_image() : platform::fake::screen_picture(); };
  const auto never = [](int) { return platform::fake::screen_no_image(); };
  const std::vector<Case> cases{
      {"XShm gives a picture each time",
       std::nullopt,
       every,
       0,
       {"[bench] старт замера захвата+кодирования экрана",
        "[bench] RAW full XGetImage 2560x1440: grab=5.0мс (только чтение, без stretch)",
        "[bench] XShm доступен — замер захвата по уровням", "[bench] XShm ур=1 960x528: grab=2.0мс (успешных=24)",
        "[bench] XShm ур=2 1920x1072: grab=2.0мс (успешных=24)", "[bench] XShm ур=3 2560x1440: grab=2.0мс (успешных=24)",
        "[bench] XGetImage ур=1 960x528: grab=5.0мс", "[bench] XGetImage ур=2 1920x1072: grab=5.0мс",
        "[bench] XGetImage ур=3 2560x1440: grab=5.0мс", "[bench] готово"}},
      {"empty grabs are neither timed nor counted",
       std::nullopt,
       every_other,
       23 + 24 + 24,  // level 1 starts on a picture, levels 2 and 3 on an empty grab
       {"[bench] XShm ур=1 960x528: grab=2.0мс (успешных=24)"}},
      {"a still screen: 120 calls, nothing",
       std::nullopt,
       never,
       3 * 120,
       {"[bench] XShm ур=1 0x0: grab=0.0мс (успешных=0)", "[bench] XShm ур=3 0x0: grab=0.0мс (успешных=0)"}},
      {"no MIT-SHM",
       platform::CaptureError{0, "нет расширения MIT-SHM"},
       every,
       0,
       {"[bench] RAW full XGetImage 2560x1440: grab=5.0мс (только чтение, без stretch)",
        "[xshm] недоступен (откат на XGetImage): нет расширения MIT-SHM (0x00000000)", "[bench] XShm НЕдоступен (откат на XGetImage)",
        "[bench] XGetImage ур=1 960x528: grab=5.0мс", "[bench] XGetImage ур=3 2560x1440: grab=5.0мс", "[bench] готово"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto script = std::make_shared<ScreenScript>();
    script->output = {0, 0, 2560, 1440};
    script->primary = ScreenRegion{0, 0, 2560, 1440};
    script->create_fallback = c.create_error;
    int calls = 0;
    script->grab_rule = [&](const CaptureArea&, std::uint32_t) { return c.grab(calls++); };
    script->advance = [&](std::chrono::nanoseconds d) { clock.advance(d); };
    std::vector<std::string> log;
    int sleeps = 0;
    video::ScreenBenchTiming timing{&clock.mono(), [&](runtime::MonoDuration d) {
                                      EXPECT_EQ(d, 8ms);
                                      ++sleeps;
                                      clock.advance(d);
                                    }};
    video::bench_screen([&](std::string_view l) { log.emplace_back(l); }, platform::fake::fake_screen_capture(script), timing);
    auto it = log.begin();
    for (const auto& want : c.lines) {
      it = std::find(it, log.end(), want);
      EXPECT_NE(it, log.end()) << want;  // present, in this order
      if (it == log.end()) break;
    }
    if (c.lines.size() == 10) {
      EXPECT_EQ(log, c.lines);  // the whole run
    }
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->plain_calls.size(), 24u * 4);
    EXPECT_EQ(script->plain_calls[0].max_side, 0xFFFFFFFFu);
    EXPECT_EQ(script->plain_calls[0].area, std::nullopt);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(script->live, 0u);
  }
}

}  // namespace screen_worker_test
