// Starting a screen broadcast from the application object: the worker runs
// on the core's video channel and the scripted screen, a program without a
// video channel says capture is unavailable, and a window broadcast carries
// the sound of the window's process while the picker's option is on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/broadcast/own_preview.h"
#include "app_rig.h"
#include "fake/fake_screen_capture.h"
#include "fake/fake_video_codec.h"
#include "eventually.h"

namespace app_screen_test {

using namespace std::chrono_literals;

// Windows with bounds and owners.
class OwnedWindows final : public platform::WindowLookup {
 public:
  // Window handle to its bounds and process id. There is no lock and the capture worker is given
  // this map too, so tests fill it before they start a broadcast.
  std::map<std::uint64_t, std::pair<platform::WindowBounds, std::uint32_t>> windows;
  std::optional<platform::WindowBounds> window_frame_bounds(std::uint64_t h) override {
    auto it = windows.find(h);
    return it == windows.end() ? std::nullopt : std::optional(it->second.first);
  }
  // An unknown handle gives 0, the same answer as a listed window whose process id is 0: both mean
  // that no process is known.
  std::uint32_t window_pid(std::uint64_t h) override {
    auto it = windows.find(h);
    return it == windows.end() ? 0 : it->second.second;
  }
};

// AppRig with its App rebuilt around a scripted screen, a video channel the test reads, and a
// record of the application sounds that were started.
struct ScreenAppRig {
  testapp::AppRig r;
  std::shared_ptr<platform::fake::ScreenScript> script = std::make_shared<platform::fake::ScreenScript>();
  std::shared_ptr<OwnedWindows> windows = std::make_shared<OwnedWindows>();
  net::Receiver<net::EncodedVideoFrame> video_rx;
  std::vector<std::uint32_t> apploop_pids;
  // Entry i belongs to apploop_pids[i]. The flag is shared with the broadcast, so a test can still
  // see it set after the broadcast has let go of its own pointer.
  std::vector<std::shared_ptr<apploop::StopFlag>> apploop_flags;

  // `with_textures`: the GUI uploads pictures into counted textures.
  explicit ScreenAppRig(bool with_video_channel = true, bool with_textures = false) : r(1280, 800, false, with_textures) {
    auto [vtx, vrx] = net::make_unbounded_channel<net::EncodedVideoFrame>();
    video_rx = std::move(vrx);
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    // Without a video channel the link gets a default-made sender, which the App has to recognise
    // as "no capture here".
    r.app = std::make_unique<app::App>(app::CoreLink{tx, r.state, r.level, r.ptt, {}, with_video_channel ? vtx : decltype(vtx){}},
                                       r.app->settings);
    // One monitor of 640 × 480 at the origin. The output and the primary describe the same screen
    // and have to be changed together, as TwoMonitorRig does.
    script->output = {0, 0, 640, 480};
    script->primary = platform::ScreenRegion{0, 0, 640, 480};
    auto& d = r.seams().screen_deps;
    d.capture = platform::fake::fake_screen_capture(script);
    d.windows = windows;
    d.log = [](std::string_view) {};
    d.processors = 1;
    d.encoder_factory = [](const std::string&, const platform::EncoderConfig& cfg)
        -> tl::expected<std::unique_ptr<platform::VideoEncoder>, platform::CodecError> {
      return std::make_unique<platform::fake::FakeVideoEncoder>(cfg);
    };
    // The lookup App asks for the window's process: the same windows.
    struct Shared final : platform::WindowLookup {
      // The seam takes sole ownership of its lookup, while the worker's dependencies share theirs.
      // Forwarding to one map keeps the process id and the grabbed bounds of a window in step.
      std::shared_ptr<OwnedWindows> w;
      std::optional<platform::WindowBounds> window_frame_bounds(std::uint64_t h) override { return w->window_frame_bounds(h); }
      std::uint32_t window_pid(std::uint64_t h) override { return w->window_pid(h); }
    };
    auto lookup = std::make_unique<Shared>();
    lookup->w = windows;
    r.seams().window_lookup = std::move(lookup);
    // Stores the very flag it returns, so tests can compare pointers to tell which sound the
    // broadcast holds.
    r.seams().spawn_apploop = [this](std::uint32_t pid) {
      apploop_pids.push_back(pid);
      apploop_flags.push_back(std::make_shared<apploop::StopFlag>());
      return apploop_flags.back();
    };
  }
  // Runs the start inside a GUI frame, as a click in the program would, and passes on its answer:
  // false means nothing was started.
  bool start(const ui::ScreenBroadcastRequest& req) {
    bool ok = false;
    r.ui.frame([&] { ok = r.app->start_broadcast(r.ui.ctx(), req); });
    return ok;
  }
  template <class F>
  tal_test::Waited wait_until(F f) {
    return tal_test::wait_until(std::move(f), 3s);
  }
};

TEST(AppScreen, ARegionBroadcastReachesTheVideoChannelAndStops) {
  ScreenAppRig c;
  c.r.broadcast().video_send_state->level = 1;
  ui::ScreenBroadcastRequest req;
  req.region = ui::ScreenArea{32, 48, 320, 160};
  ASSERT_TRUE(c.start(req));
  ASSERT_TRUE(c.r.broadcast().screen_worker);
  EXPECT_EQ(c.r.broadcast().kind, app::BroadcastKind(app::BroadcastKind::ScreenRegion{req.region}));
  std::optional<net::EncodedVideoFrame> f;
  // The received frame is kept in f, because try_recv takes it off the channel and the checks
  // below need its contents.
  ASSERT_TRUE(c.wait_until([&] { return (f = c.video_rx.try_recv().value).has_value(); }));
  EXPECT_EQ(f->kind, 1);  // Screen
  // The first frame has to be a key frame: a decoder has nothing earlier to build on.
  EXPECT_TRUE(f->key);
  EXPECT_TRUE(c.r.broadcast().screen_worker->running());
  ASSERT_TRUE(c.r.broadcast().screen_worker->preview());
  // The screen's preview comes through the slot's channel, ready to upload
  // (nothing drawn yet: the whole region, which is smaller than the first box).
  std::optional<video::RgbaPreview> shown;
  EXPECT_TRUE(c.wait_until([&] {
    // A preview can be taken from the channel once, so it is kept in shown across polls. The
    // expected buffer is 320 × 160 × 4 = 204800 bytes, four for each pixel.
    if (auto p = c.r.broadcast().screen_worker->preview()->rgba.try_recv()) shown = std::move(p.value);
    return shown && shown->width == 320 && shown->height == 160 && shown->rgba.size() == 320u * 160 * 4;
  }));
  EXPECT_TRUE(c.apploop_pids.empty());  // not a window
  const auto t0 = std::chrono::steady_clock::now();
  c.r.broadcast().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(c.r.broadcast().screen_worker);
  // The script is shared with the capture thread, hence the lock. It is taken after stop(), as
  // holding it during the stop could block the thread being waited for.
  std::lock_guard lock(c.script->mutex);
  ASSERT_FALSE(c.script->create_starts.empty());
  EXPECT_EQ(c.script->create_starts[0]->x, 32);  // the region's monitor
  EXPECT_EQ(c.script->create_starts[0]->y, 48);
  ASSERT_FALSE(c.script->grab_calls.empty());
  EXPECT_EQ(c.script->grab_calls[0].area, (platform::ScreenRegion{32, 48, 320, 160}));
  // The limit on the longer side. The region is 320 wide, below 960, so its preview keeps its full
  // size, as checked above.
  EXPECT_EQ(c.script->grab_calls[0].max_side, 960u);
  EXPECT_EQ(c.script->live, 0u);
}

TEST(AppScreen, TheScreensPreviewIsUploadedAsItCame) {
  ScreenAppRig c(true, true);
  c.r.broadcast().video_send_state->level = 1;
  ui::ScreenBroadcastRequest req;
  req.region = ui::ScreenArea{0, 0, 320, 160};
  ASSERT_TRUE(c.start(req));
  // Frames until the worker's first preview has been taken and uploaded.
  ASSERT_TRUE(c.wait_until([&] {
    // The poll has to draw: the upload happens in App::update on the GUI's thread, so waiting
    // without frames would never produce a texture.
    c.r.frame();
    return c.r.broadcast().own_video_texture != nullptr;
  }));
  const auto& tex = c.r.broadcast().own_video_texture;
  EXPECT_EQ(tex->name, "my_video");
  EXPECT_EQ(tex->width, 320);
  EXPECT_EQ(tex->height, 160);
  EXPECT_GT(c.r.broadcast().own_video_seq, 0u);
  // Taken: nothing waits in the channel for a second upload.
  EXPECT_FALSE(c.r.broadcast().screen_worker->preview()->rgba.try_recv());
  c.r.broadcast().stop();
}

TEST(OwnPreviewBox, TheLastFramesDrawsOfThePictureAreTheBox) {
  testui::HeadlessUi ui(1280, 800);
  // Made-up ids with no texture behind them: the test needs them just to be distinct and not null.
  const auto id = reinterpret_cast<ImTextureID>(std::uintptr_t(77));
  const auto other = reinterpret_cast<ImTextureID>(std::uintptr_t(78));
  // Draws two pictures in one window. The foreign one is the larger, so a search that ignored the
  // id would answer 800 × 500.
  auto grid = [&](float w, float h) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("grid");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImage(other, ImVec2(0, 0), ImVec2(800, 500));  // another stream's tile: not ours
    dl->AddImage(id, ImVec2(40, 30), ImVec2(40 + w, 30 + h));
    ImGui::End();
  };
  using Box = std::pair<std::uint32_t, std::uint32_t>;
  // A start value that none of the checks expects, so a result that was never written can't pass.
  Box box{9, 9};
  float scale = 1;
  ui.frame([&] { grid(200, 100); });
  // drawn_box is asked in the frame after the drawing, since it reads what the last finished frame
  // drew. Its answer is in framebuffer pixels: 200 × 100 points at a scale of 1.5 would be 300 ×
  // 150.
  ui.frame([&] {
    scale = ImGui::GetIO().DisplayFramebufferScale.x;
    box = app::drawn_box(id, 640, 320);
  });
  EXPECT_EQ(box, (Box{std::uint32_t(std::lround(200 * scale)), std::uint32_t(std::lround(100 * scale))}));
  // The frame before drew it nowhere: no box, whatever its windows hold.
  ui.frame([&] { box = app::drawn_box(id, 640, 320); });
  EXPECT_EQ(box, (Box{0, 0}));
  // Drawn twice: the larger of each side.
  ui.frame([&] {
    grid(120, 90);
    ImGui::SetNextWindowPos(ImVec2(950, 0));
    ImGui::Begin("full");
    ImGui::GetWindowDrawList()->AddImage(id, ImVec2(950, 0), ImVec2(1250, 60));
    ImGui::End();
  });
  ui.frame([&] { box = app::drawn_box(id, 640, 320); });
  // The sides come from different draws: the width is max(120, 300) = 300 and the height max(90,
  // 60) = 90.
  EXPECT_EQ(box, (Box{std::uint32_t(std::lround(300 * scale)), std::uint32_t(std::lround(90 * scale))}));
  // The own-preview window draws a small texture at its own width: the box
  // is its content's width, with the picture's aspect.
  float content = 0;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(420, 300));
    // ImGui makes the window's identity from the part after "###", so the visible title can change
    // without making it another window.
    ImGui::Begin("Моя трансляция###own_preview");
    // The width left inside the paddings is measured here rather than written down, so the test
    // holds for other paddings too.
    content = ImGui::GetContentRegionAvail().x;
    ImGui::Image(id, ImVec2(160, 80));
    ImGui::End();
  });
  // The picture's own size gives the aspect: 160 × 80 is 2 to 1, so a content width of 400 at
  // scale 1 means a box of 400 × 200, not the 160 × 80 that was drawn.
  ui.frame([&] { box = app::drawn_box(id, 160, 80); });
  // Guards the two checks below: if the width had stayed 0, an empty box would match it.
  ASSERT_GT(content, 300.0f);
  EXPECT_NEAR(double(box.first), content * scale, 2.0);
  EXPECT_NEAR(double(box.second), content * scale / 2, 2.0);
  // A null id is what there is before the first upload, and it gives an empty box.
  EXPECT_EQ(app::drawn_box(nullptr, 160, 80), (Box{0, 0}));
}

TEST(AppScreen, ANewBroadcastStopsTheRunningOne) {
  ScreenAppRig c;
  ASSERT_TRUE(c.start({}));
  // No stop() in between: start_broadcast has to end the running worker itself.
  ASSERT_TRUE(c.start({}));
  // Both threads have opened their duplication; only the second's is open.
  ASSERT_TRUE(c.wait_until([&] {
    std::lock_guard lock(c.script->mutex);
    return c.script->create_starts.size() == 2;
  }));
  {
    std::lock_guard lock(c.script->mutex);
    // create_starts counts openings and live counts those still open. Had the first worker been
    // left running, live would be 2.
    EXPECT_EQ(c.script->live, 1u);
  }
  c.r.broadcast().stop();
  std::lock_guard lock(c.script->mutex);
  EXPECT_EQ(c.script->live, 0u);
}

TEST(AppScreen, WithoutAVideoChannelTheUserIsTold) {
  ScreenAppRig c(false);
  EXPECT_FALSE(c.start({}));
  EXPECT_FALSE(c.r.broadcast().screen_worker);
  EXPECT_FALSE(c.r.broadcast().kind);
  // No App::update has run, so start_broadcast itself sets this notice.
  ASSERT_TRUE(c.r.app->main_window.notice);
  EXPECT_EQ(*c.r.app->main_window.notice, "Захват видео на этом компьютере пока недоступен");
  std::lock_guard lock(c.script->mutex);
  // The refusal comes before any capture is opened, not after a failed attempt.
  EXPECT_TRUE(c.script->create_starts.empty());
}

TEST(AppScreen, AWindowCarriesItsProgramsSoundWhileTheOptionIsOn) {
  ScreenAppRig c;
  constexpr std::uint64_t kEditor = 0x3c00011, kPlayer = 0x3c00042, kNoPid = 0x3c00077;
  // Bounds are edges (left, top, right, bottom), not a size: 420 - 100 = 320 wide and 340 - 100 =
  // 240 high, the area expected of the grabs at the end.
  c.windows->windows[kEditor] = {{100, 100, 420, 340}, 4242};
  c.windows->windows[kPlayer] = {{0, 0, 320, 240}, 5151};
  c.windows->windows[kNoPid] = {{0, 0, 320, 240}, 0};
  auto window = [](std::uint64_t h) {
    ui::ScreenBroadcastRequest req;
    req.window_mode = true;
    req.window = h;
    req.app_sound = false;  // the request's copy is not what counts
    return req;
  };
  c.r.app->main_window.media.broadcast_app_sound = true;

  ASSERT_TRUE(c.start(window(kEditor)));
  EXPECT_EQ(c.r.broadcast().kind, app::BroadcastKind(app::BroadcastKind::Window{kEditor}));
  ASSERT_EQ(c.apploop_pids, (std::vector<std::uint32_t>{4242}));
  // Pointer equality: the broadcast holds the flag of this very sound, so stopping the broadcast
  // can reach it.
  EXPECT_EQ(c.r.broadcast().apploop_stop, c.apploop_flags[0]);
  EXPECT_FALSE(*c.apploop_flags[0]);
  // The window is what is grabbed, never the whole screen.
  ASSERT_TRUE(c.wait_until([&] {
    std::lock_guard lock(c.script->mutex);
    return !c.script->grab_calls.empty();
  }));

  // Started over a running broadcast: the editor's flag has to be set and a second sound started
  // for process 5151.
  ASSERT_TRUE(c.start(window(kPlayer)));
  EXPECT_TRUE(*c.apploop_flags[0]);  // the editor's sound ended
  ASSERT_EQ(c.apploop_pids, (std::vector<std::uint32_t>{4242, 5151}));
  EXPECT_EQ(c.r.broadcast().apploop_stop, c.apploop_flags[1]);

  // A process id of 0 must not reach the spawner, so the count stays at 2, yet the player's sound
  // still has to end.
  ASSERT_TRUE(c.start(window(kNoPid)));  // no known process: no sound
  EXPECT_TRUE(*c.apploop_flags[1]);
  EXPECT_EQ(c.apploop_pids.size(), 2u);
  EXPECT_FALSE(c.r.broadcast().apploop_stop);

  // The editor has a known process, so the missing sound here can come from nothing but the
  // option.
  c.r.app->main_window.media.broadcast_app_sound = false;
  ASSERT_TRUE(c.start(window(kEditor)));
  EXPECT_EQ(c.apploop_pids.size(), 2u);
  EXPECT_FALSE(c.r.broadcast().apploop_stop);

  c.r.broadcast().stop();
  std::lock_guard lock(c.script->mutex);
  // The list mixes grabs of all four broadcasts, so each may match either place. The sizes are all
  // 320 × 240, and the corner tells the windows apart.
  for (const auto& call : c.script->grab_calls) {
    ASSERT_TRUE(call.area);
    EXPECT_TRUE(*call.area == (platform::ScreenRegion{100, 100, 320, 240}) || *call.area == (platform::ScreenRegion{0, 0, 320, 240}));
  }
  // plain_calls records whole-monitor shots such as the region picker's, and a window broadcast
  // must not take one.
  EXPECT_TRUE(c.script->plain_calls.empty());
}

TEST(AppScreen, AWindowBroadcastResumedAfterAReconnectKeepsItsSound) {
  ScreenAppRig c;
  constexpr std::uint64_t kEditor = 0x3c00011;
  c.windows->windows[kEditor] = {{100, 100, 420, 340}, 4242};
  c.r.session().skip_auto_connect();
  // Changes the state without asking for a repaint: App sees the change when the test draws the
  // next frame, which keeps the steps in order.
  auto set = [&](state::ConnStatus st) { c.r.state->change_without_repaint([&](state::State& s) { s.conn_status = st; }); };
  c.r.state->change_without_repaint([](state::State& s) { s.own_user = 1; });
  set(state::ConnStatus::connected());
  // A frame while still connected, so App has seen the connection before it is lost.
  c.r.frame();
  c.r.app->main_window.media.broadcast_app_sound = true;
  ui::ScreenBroadcastRequest req;
  req.window_mode = true;
  req.window = kEditor;
  ASSERT_TRUE(c.start(req));
  ASSERT_EQ(c.apploop_pids.size(), 1u);

  set(state::ConnStatus::reconnecting("нет связи"));
  c.r.frame();
  EXPECT_FALSE(c.r.broadcast().screen_worker);
  EXPECT_TRUE(*c.apploop_flags[0]);  // the sound stopped with the broadcast
  // The kind moves to paused so that the resume knows which window to take up again.
  ASSERT_EQ(c.r.broadcast().paused, app::BroadcastKind(app::BroadcastKind::Window{kEditor}));
  // Back, and the return to the channel completes: the broadcast resumes.
  c.r.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    // A wanted channel that is still set means the return is under way. The frame below shows App
    // this state before desired is cleared.
    s.desired = state::DesiredChannel{"Штаб", std::nullopt, std::nullopt, std::nullopt, 2};
  });
  c.r.frame();
  c.r.state->change_without_repaint([](state::State& s) { s.desired.reset(); });
  c.r.frame();
  ASSERT_TRUE(c.r.broadcast().screen_worker);
  EXPECT_EQ(c.r.broadcast().kind, app::BroadcastKind(app::BroadcastKind::Window{kEditor}));
  // The resume starts a second sound for the same process. The first flag is already set, so a new
  // one is needed.
  EXPECT_EQ(c.apploop_pids, (std::vector<std::uint32_t>{4242, 4242}));
  EXPECT_EQ(c.r.broadcast().apploop_stop, c.apploop_flags[1]);
  c.r.broadcast().stop();
}

}  // namespace app_screen_test

namespace app_screen_test {

using platform::ScreenRegion;

TEST(DesktopRegion, APickedRectangleLiesOnTheMonitorTheScreenshotShows) {
  const ScreenRegion left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080};
  struct Case {
    const char* name;
    // The monitor the screenshot pictures, in desktop coordinates. These can be negative: a pick
    // at x = 10 on a monitor starting at -1920 lies at -1910.
    ScreenRegion shown;
    // The screenshot's size can differ from the monitor's, so picks are scaled first and shifted
    // after. At half size, x = 50 becomes 50 × 1920 / 960 = 100, and 1920 + 100 = 2020.
    std::uint32_t shot_w, shot_h;
    // The monitors as they are now, which may no longer match shown. With the right one narrowed
    // to 960, its edge is at 2880, and a pick from 2720 to 3120 crosses it.
    std::vector<ScreenRegion> monitors;
    ui::ScreenArea picked;
    std::optional<ui::ScreenArea> want;  // none: refused with `refusal`
    const char* refusal;
  };
  // The refusals differ by cause: wholly outside the monitors (a top of 1100 under a height of
  // 1080), across an edge (1800 to 2100 over the border at 1920), or nothing to measure against,
  // as with no monitors or an empty screenshot.
  const Case cases[] = {
      {"primary at (0, 0)", left, 1920, 1080, {left, right}, {100, 50, 640, 360}, ui::ScreenArea{100, 50, 640, 360}, nullptr},
      {"primary at (1920, 0)", right, 1920, 1080, {left, right}, {100, 50, 640, 360}, ui::ScreenArea{2020, 50, 640, 360}, nullptr},
      {"the whole primary", right, 1920, 1080, {left, right}, {0, 0, 1920, 1080}, ui::ScreenArea{1920, 0, 1920, 1080}, nullptr},
      {"a screenshot at half size", right, 960, 540, {left, right}, {50, 25, 320, 180}, ui::ScreenArea{2020, 50, 640, 360}, nullptr},
      {"primary left of the origin", {-1920, 0, 1920, 1080}, 1920, 1080, {{-1920, 0, 1920, 1080}, left}, {10, 10, 100, 100},
       ui::ScreenArea{-1910, 10, 100, 100}, nullptr},
      {"the shown monitor gone", right, 1920, 1080, {left}, {100, 50, 640, 360}, std::nullopt, app::kRegionOffScreen},
      {"the shown monitor narrower now", right, 1920, 1080, {left, {1920, 0, 960, 1080}}, {800, 0, 400, 300}, std::nullopt,
       app::kRegionAcrossEdge},
      {"across two monitors", {0, 0, 3840, 1080}, 3840, 1080, {left, right}, {1800, 100, 300, 200}, std::nullopt,
       app::kRegionAcrossEdge},
      {"below every monitor", left, 1920, 1080, {left, right}, {0, 1100, 100, 100}, std::nullopt, app::kRegionOffScreen},
      {"no monitors", right, 1920, 1080, {}, {100, 50, 640, 360}, std::nullopt, app::kRegionNoScreen},
      {"an empty screenshot", right, 0, 0, {left, right}, {100, 50, 640, 360}, std::nullopt, app::kRegionNoScreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = app::desktop_region(c.picked, c.shown, c.shot_w, c.shot_h, c.monitors);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << got->x << "," << got->y;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// Two monitors side by side, the primary on the right: the region picker
// shows the right one, and what it picks there is what the worker grabs.
struct TwoMonitorRig : ScreenAppRig {
  TwoMonitorRig() {
    r.connect_state();
    r.session().skip_auto_connect();
    // The script's single small screen is replaced before any capture starts. The lock matches the
    // use by the capture thread.
    std::lock_guard lock(script->mutex);
    script->monitors = {ScreenRegion{0, 0, 1920, 1080}, ScreenRegion{1920, 0, 1920, 1080}};
    script->primary = ScreenRegion{1920, 0, 1920, 1080};
    script->output = ScreenRegion{1920, 0, 1920, 1080};
  }
  std::function<void()> draw() {
    return [this] { r.app->update(r.ui.ctx()); };
  }
  // Several frames, as a window that has just opened needs time to lay itself out before a click
  // can find its items.
  void settle() {
    for (int i = 0; i < 3; ++i) r.frame();
  }
  // The source picker's "Область экрана…", then a rectangle dragged over
  // the screenshot (the points set as the drag leaves them, so the
  // rectangle is exact); the rectangle in screenshot pixels.
  ui::ScreenArea open_and_drag() {
    r.broadcast().picker_open = true;
    settle();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function can't
    // do. The missing picker below is reported by hand for the same reason.
    EXPECT_TRUE(r.ui.click("source_region", draw()));
    settle();
    auto& p = r.app->main_window.media.region_picker;
    if (!p) {
      ADD_FAILURE() << "the picker did not open";
      return {};
    }
    // The drag runs up and to the left, from the lower right corner, with fractional points, so
    // region_from_drag has to order the corners and round them.
    p->drag_start = ui::ShotPoint{1040.4f, 660.6f};
    p->drag_current = ui::ShotPoint{400.2f, 300.0f};
    settle();
    return *ui::region_from_drag(*p->drag_start, *p->drag_current, p->shot_width, p->shot_height);
  }
};

TEST(AppScreen, ARegionPickedOnAPrimaryRightOfTheOriginIsGrabbedThere) {
  TwoMonitorRig c;
  const ui::ScreenArea picked = c.open_and_drag();
  {
    std::lock_guard lock(c.script->mutex);
    // The picker's shot lands in plain_calls, while the worker's captures land in grab_calls, so
    // the two can be checked apart.
    ASSERT_EQ(c.script->plain_calls.size(), 1u) << "one screenshot";
    EXPECT_EQ(c.script->plain_calls[0].area, (ScreenRegion{1920, 0, 1920, 1080})) << "of the primary monitor";
  }
  ASSERT_TRUE(c.r.app->main_window.media.region_picker);
  EXPECT_EQ(c.r.app->main_window.media.region_picker->shown, (ui::ScreenArea{1920, 0, 1920, 1080}));
  // The screenshot is 1920 × 1072 (sides are multiples of 16): its rows
  // stretch onto the monitor's 1080.
  const std::uint32_t shot_h = c.r.app->main_window.media.region_picker->shot_height;
  ASSERT_EQ(shot_h, 1072u);
  // Both edges are scaled and rounded, and the height is their difference. Edges at rows 300 and
  // 660 become 302 and 665, so 360 rows turn into 363. Columns need no scaling, as 1920 maps onto
  // 1920.
  const int y = static_cast<int>(std::lround(picked.y * 1080.0 / shot_h));
  const int bottom = static_cast<int>(std::lround((picked.y + picked.height) * 1080.0 / shot_h));
  const ui::ScreenArea want{1920 + picked.x, y, picked.width, bottom - y};
  ASSERT_TRUE(c.r.ui.click("region_start", c.draw()));
  EXPECT_FALSE(c.r.app->main_window.media.region_picker) << "accepted: the picker closes";
  ASSERT_TRUE(c.r.broadcast().screen_worker);
  EXPECT_EQ(c.r.broadcast().kind, app::BroadcastKind(app::BroadcastKind::ScreenRegion{want}));
  // Waits for a real grab before stopping, otherwise the loop at the end could run over an empty
  // list and prove nothing.
  ASSERT_TRUE(c.wait_until([&] {
    std::lock_guard lock(c.script->mutex);
    return !c.script->grab_calls.empty();
  }));
  c.r.broadcast().stop();
  std::lock_guard lock(c.script->mutex);
  ASSERT_FALSE(c.script->create_starts.empty());
  ASSERT_TRUE(c.script->create_starts[0]);
  EXPECT_EQ(c.script->create_starts[0]->x, want.x) << "the fast path opens on the right monitor";
  EXPECT_EQ(c.script->create_starts[0]->y, want.y);
  for (const auto& g : c.script->grab_calls)
    EXPECT_EQ(g.area, (ScreenRegion{want.x, want.y, want.width, want.height})) << "never the left monitor's same place";
}

TEST(AppScreen, ARegionOffEveryMonitorIsRefusedInThePickerAndNothingStarts) {
  struct Case {
    const char* name;
    // The monitors when the user confirms, not when the shot was taken. The pick spans about 2320
    // to 2960 on the desktop: past the left monitor's end at 1920, and across the narrowed one's
    // edge at 1920 + 800 = 2720.
    std::vector<ScreenRegion> monitors_at_confirm;
    const char* refusal;
  };
  const Case cases[] = {
      {"the right monitor unplugged", {ScreenRegion{0, 0, 1920, 1080}}, app::kRegionOffScreen},
      {"the right monitor narrowed", {ScreenRegion{0, 0, 1920, 1080}, ScreenRegion{1920, 0, 800, 1080}}, app::kRegionAcrossEdge},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TwoMonitorRig c;
    c.open_and_drag();
    {
      std::lock_guard lock(c.script->mutex);
      // Changed after the drag and before the click, so the confirmation has to ask for the
      // monitors again and can't rely on those the picker opened with.
      c.script->monitors = k.monitors_at_confirm;
    }
    ASSERT_TRUE(c.r.ui.click("region_start", c.draw()));
    ASSERT_TRUE(c.r.app->main_window.media.region_picker) << "the picker stays";
    EXPECT_EQ(c.r.app->main_window.media.region_picker->refusal, std::optional<std::string>(k.refusal));
    EXPECT_FALSE(c.r.broadcast().screen_worker);
    EXPECT_FALSE(c.r.broadcast().kind);
    // The refusal is set while a frame is being handled, so one more frame is drawn to be sure it
    // is on screen.
    c.r.frame();
    EXPECT_TRUE(c.r.ui.ctx().items().find("region_refusal")) << "the reason is shown where the user picks";
    {
      std::lock_guard lock(c.script->mutex);
      // plain_calls is left out on purpose: it already holds the picker's own screenshot.
      EXPECT_TRUE(c.script->create_starts.empty()) << "nothing captured";
      EXPECT_TRUE(c.script->grab_calls.empty());
    }
    // A new drag clears the reason.
    ASSERT_TRUE(c.r.ui.drag("region_frame", {-40, -30}, c.draw()));
    ASSERT_TRUE(c.r.app->main_window.media.region_picker);
    EXPECT_FALSE(c.r.app->main_window.media.region_picker->refusal);
  }
}

}  // namespace app_screen_test
