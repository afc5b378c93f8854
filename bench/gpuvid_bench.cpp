// Received video on the GPU, on an Xvfb of the bench's own (Mesa's GL, a
// hidden window's 3.3 core context):
// - BM_Paint1080p: one 1920×1080 picture uploaded and converted on the
//   (llvmpipe on the drawing thread alone, LP_NUM_THREADS=0, as the program
//   starts it)
//   path the renderer picks for this GL (llvmpipe: libswscale) against the
//   other path in the same iteration, each paint finished (glFinish);
//   "vs_other" is the picked path's time over the other's (goal ≤ 1.0).
// - BM_FourStreamsFrame: the application's main window (1280×800, signed
//   in, 100 members, 2,000 chat lines) rendered with four unchanged 1280×720
//   streams in the grid above the chat, painted once by the renderer before
//   the loop, against the same window without video in the same iteration;
//   each frame rendered in full (the picture invalidated, so neither the
//   frame gate nor the partial redraw leaves anything out) and finished
//   (glFinish). "vs_no_video" = with / without (goal ≤ 1.1);
//   "video_draws" the draw commands per frame that sample a stream's
//   texture (4 when the tiles drew).
// - BM_OwnScreenPreview: the same main window during a screen broadcast of
//   a 1920×1072 picture: each iteration hands the GUI a new own preview and
//   times the frame that shows it (the own-preview step's take and upload,
//   the window built and rendered as usual, with its damage), in the GUI
//   thread's CPU time, and the next frame with nothing new. The screen
//   worker makes a preview at most 10 times a second and each asks for a
//   frame, so "ui_frames_pct" (the frame's ms × 10 / 10) is the share of a
//   core on the GUI thread of the frames the previews cause on an
//   otherwise still window, and "ui_preview_pct" what the preview adds to a
//   frame built anyway (its take, upload and the tile's render; goal ≤ 5).
//   arg 0: the form the screen
//   thread handed over before (packed RGB at 1024 × 571 in the slot,
//   turned into RGBA on the GUI thread); arg 1: today's (RGBA at the size
//   the last frame drew it, through the slot's channel, uploaded as it is).
//   "preview_w"/"preview_h" the last preview's size.
// One run, not under ctest.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "main_layout_state.h"
#include "ui/video/gpuvid.h"
#include "uiwin/window_host.h"
#include "video/screen_worker.h"
#include "video/yuv.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

video::Nv12Frame picture(std::uint32_t w, std::uint32_t h) {
  video::Nv12Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(std::size_t(w) * h * 3 / 2);
  for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(16 + (i * 7) % 220);
  return f;
}

void BM_Paint1080p(benchmark::State& state) {
  auto x = testui::Xvfb::start(640, 480);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  // As the program runs a software GL: rasterised on the drawing thread.
  setenv("LP_NUM_THREADS", "0", 0);
  if (!glfwInit()) {
    state.SkipWithError("glfw");
    return;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* win = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!win) {
    state.SkipWithError("no window");
    glfwTerminate();
    return;
  }
  glfwMakeContextCurrent(win);
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const bool software = gpuvid::software_renderer_name(renderer);
  auto quiet = [](std::string_view) {};
  {
    auto picked = gpuvid::make_gl_renderer({gpuvid::Path::Auto, std::nullopt, quiet});
    auto other = gpuvid::make_gl_renderer({software ? gpuvid::Path::Shader : gpuvid::Path::Software, std::nullopt, quiet});
    video::Nv12Frame f = picture(1920, 1080);
    double picked_s = 0, other_s = 0;
    for (auto _ : state) {
      ++f.seq;
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(picked->paint(1, f));
      glFinish();
      const double a = std::chrono::duration<double>(Clock::now() - t0).count();
      t0 = Clock::now();
      benchmark::DoNotOptimize(other->paint(1, f));
      glFinish();
      other_s += std::chrono::duration<double>(Clock::now() - t0).count();
      picked_s += a;
      state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["picked_ms"] = picked_s * 1e3 / n;
    state.counters["other_ms"] = other_s * 1e3 / n;
    state.counters["vs_other"] = picked_s / other_s;
    state.counters["software_gl"] = software ? 1 : 0;
    state.SetLabel(renderer);
  }
  glfwDestroyWindow(win);
  glfwTerminate();
}
BENCHMARK(BM_Paint1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);


// Four vertical bars of colour, NV12 limited range.
video::Nv12Frame bars(std::uint32_t w, std::uint32_t h, std::uint8_t shift) {
  video::Nv12Frame f = picture(w, h);
  const std::uint8_t ys[] = {180, 145, 110, 60}, us[] = {44, 156, 72, 212}, vs[] = {136, 44, 58, 200};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) f.data[std::size_t(y) * w + x] = ys[(x * 4 / w + shift) % 4];
  std::uint8_t* uv = f.data.data() + std::size_t(w) * h;
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      const auto bar = (x * 8 / w + shift) % 4;
      uv[std::size_t(y) * w + 2 * x] = us[bar];
      uv[std::size_t(y) * w + 2 * x + 1] = vs[bar];
    }
  f.seq = 1;
  return f;
}

void BM_FourStreamsFrame(benchmark::State& state) {
  auto x = testui::Xvfb::start(1280, 800);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  setenv("LP_NUM_THREADS", "0", 0);
  {
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    auto cell = state::make_shared_state();
    // The senders are among the 100 members of the user's channel.
    cell->change_without_repaint([](state::State& s) { bench::fill_main_layout(s, 20); });
    app::CoreLink link{tx, cell, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false)};
    app::App a(link, state::Settings{});
    a.session.skip_auto_connect();
    a.session.update_checked(1e12);
    uiwin::WindowDesc desc;
    desc.title = "talvorin-bench";
    auto host = uiwin::WindowHost::create(desc);
    if (!host) {
      state.SkipWithError(host.error().text.c_str());
      return;
    }
    auto& w = (*host)->main();
    auto frame = [&] {
      (*host)->wait_poll_events();
      w.invalidate_picture();
      w.begin_frame((*host)->input_time());
      a.update(w.ctx());
      w.end_frame(app::clear_color());
      glFinish();
    };
    frame();  // shaders, font texture; the GL context is current from here
    auto renderer = gpuvid::make_gl_renderer({gpuvid::Path::Auto, std::nullopt, [](std::string_view) {}});
    if (!renderer) {
      state.SkipWithError("no renderer");
      return;
    }
    std::map<std::uint64_t, ui::VideoPicture> streams;
    for (std::uint64_t id = 2; id <= 5; ++id) {
      auto p = renderer->paint(id, bars(1280, 720, static_cast<std::uint8_t>(id)));
      if (!p) {
        state.SkipWithError("a paint failed");
        return;
      }
      streams[id] = ui::VideoPicture{std::make_shared<const uictx::Texture>(uictx::Texture{"video_" + std::to_string(id),
                                                                                           p->texture, p->width, p->height}),
                                     p->width, p->height};
    }
    auto show = [&](bool video) {
      a.broadcast.video_textures.clear();
      a.broadcast.video_painted_at.clear();
      a.broadcast.video_order.clear();
      // Under Xvfb the pointer starts at the screen's corner, where the
      // window's first frames take a press on the channel list's "+":
      // the bench frame is the plain main window.
      a.main_window.dialogs.create_channel_open = false;
      if (!video) return;
      a.broadcast.video_textures = streams;
      for (const auto& [id, pic] : streams) {
        a.broadcast.video_painted_at[id] = 1e9;  // painted just now, always
        // The grid's order as the frames before left it: the order step
        // runs after the grid, so a stream shows from its second frame.
        a.broadcast.video_order.push_back(id);
      }
    };
    // The draw commands of the last frame that sample a stream's texture.
    auto video_draws = [&] {
      int n = 0;
      if (ImDrawData* d = ImGui::GetDrawData())
        for (int l = 0; l < d->CmdListsCount; ++l)
          for (const auto& cmd : d->CmdLists[l]->CmdBuffer)
            for (const auto& [id, pic] : streams) n += cmd.GetTexID() == pic.texture->imgui_id();
      return n;
    };
    // Warm-up of both forms: the order settles, the chat's layout is built.
    for (int i = 0; i < 3; ++i) {
      show(true);
      frame();
      show(false);
      frame();
    }
    show(true);
    frame();
    w.ctx().make_current();
    if (video_draws() != static_cast<int>(streams.size())) {
      state.SkipWithError("the grid did not draw the four streams");
      return;
    }
    double with_s = 0, without_s = 0;
    long long draws = 0;
    for (auto _ : state) {
      show(true);
      auto t0 = Clock::now();
      frame();
      const double with = seconds(t0, Clock::now());
      w.ctx().make_current();
      draws += video_draws();
      show(false);
      t0 = Clock::now();
      frame();
      without_s += seconds(t0, Clock::now());
      with_s += with;
      state.SetIterationTime(with);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["with_ms"] = with_s * 1e3 / n;
    state.counters["without_ms"] = without_s * 1e3 / n;
    state.counters["vs_no_video"] = with_s / without_s;
    state.counters["video_draws"] = static_cast<double>(draws) / n;
    state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    renderer->clear();
    show(false);
    while (rx.try_recv()) {
    }
  }
  unsetenv("DISPLAY");
}
BENCHMARK(BM_FourStreamsFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A running screen broadcast as the GUI sees it: its worker's preview slot.
class SlotWorker final : public app::BroadcastWorker {
 public:
  explicit SlotWorker(std::shared_ptr<video::PreviewSlot> s) : slot_(std::move(s)) {}
  void stop() override {}
  bool running() const override { return true; }
  std::shared_ptr<video::PreviewSlot> preview() const override { return slot_; }

 private:
  std::shared_ptr<video::PreviewSlot> slot_;
};

void BM_OwnScreenPreview(benchmark::State& state) {
  const bool rgba = state.range(0) != 0;
  auto x = testui::Xvfb::start(1280, 800);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  setenv("LP_NUM_THREADS", "0", 0);
  {
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    auto cell = state::make_shared_state();
    cell->change_without_repaint([](state::State& s) { bench::fill_main_layout(s, 20); });
    app::CoreLink link{tx, cell, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false)};
    app::App a(link, state::Settings{});
    a.session.skip_auto_connect();
    a.session.update_checked(1e12);
    uiwin::WindowDesc desc;
    desc.title = "talvorin-bench";
    auto host = uiwin::WindowHost::create(desc);
    if (!host) {
      state.SkipWithError(host.error().text.c_str());
      return;
    }
    auto& w = (*host)->main();
    auto frame = [&] {
      (*host)->wait_poll_events();
      w.begin_frame((*host)->input_time());
      a.update(w.ctx());
      w.end_frame(app::clear_color());
      glFinish();
    };
    a.main_window.dialogs.create_channel_open = false;
    frame();
    // The screen: four bars of colour, 1920 × 1072, as a grab leaves it.
    const std::uint32_t sw = 1920, sh = 1072;
    std::vector<std::uint8_t> screen(std::size_t(sw) * sh * 4);
    for (std::uint32_t y = 0; y < sh; ++y)
      for (std::uint32_t xx = 0; xx < sw; ++xx) {
        std::uint8_t* p = &screen[(std::size_t(y) * sw + xx) * 4];
        p[0] = std::uint8_t(xx * 255 / sw), p[1] = std::uint8_t(y * 255 / sh), p[2] = std::uint8_t(255 - xx / 8), p[3] = 0;
      }
    auto slot = std::make_shared<video::PreviewSlot>();
    a.broadcast.screen_worker = std::make_unique<SlotWorker>(slot);
    a.broadcast.kind = app::BroadcastKind::ScreenRegion{};
    std::uint64_t seq = 0;
    std::uint32_t pw = 0, ph = 0;
    // What the screen thread hands over for one new picture.
    auto hand_over = [&] {
      ++seq;
      if (rgba) {
        const auto [bw, bh] = video::screen_preview_size(sw, sh, slot->drawn_width.load(), slot->drawn_height.load());
        video::RgbaPreview p{video::yuv::bgrx_to_rgba({screen.data(), std::size_t(sw) * 4, sw, sh, bw, bh}), seq, bw, bh};
        pw = bw, ph = bh;
        slot->rgba_tx.send(std::move(p));
      } else {
        auto rgb = platform::view_to_rgb({screen.data(), std::size_t(sw) * 4, sw, sh, sw, sh});
        auto small = video::yuv::downscale_rgb(rgb.rgb, rgb.width, rgb.height, video::kScreenPreviewSide);
        pw = small.width, ph = small.height;
        std::lock_guard lock(slot->mutex);
        slot->frame = video::PreviewFrame{std::move(small.rgb), seq, small.width, small.height};
      }
    };
    // Warm-up: the preview window placed, the drawn size settled.
    for (int i = 0; i < 6; ++i) {
      hand_over();
      frame();
      frame();
    }
    if (!a.broadcast.own_video_texture) {
      state.SkipWithError("the own preview was not uploaded");
      return;
    }
    double cpu = 0, still = 0;
    for (auto _ : state) {
      hand_over();
      const auto t0 = Clock::now();
      double c0 = thread_cpu_s();
      frame();
      cpu += thread_cpu_s() - c0;
      state.SetIterationTime(seconds(t0, Clock::now()));
      // The same window with nothing new: what any frame costs (its build;
      // the unchanged picture is not rendered again).
      c0 = thread_cpu_s();
      frame();
      still += thread_cpu_s() - c0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_cpu_ms"] = cpu * 1e3 / n;
    state.counters["still_frame_cpu_ms"] = still * 1e3 / n;
    // × 10 a second, in % of a core: the frames the previews ask for, and
    // what the preview adds to a frame that would be built anyway.
    state.counters["ui_frames_pct"] = cpu * 1e3 / n;
    state.counters["ui_preview_pct"] = (cpu - still) * 1e3 / n;
    state.counters["preview_w"] = pw;
    state.counters["preview_h"] = ph;
    state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    a.broadcast.screen_worker.reset();
    a.broadcast.own_video_texture.reset();
    frame();
    while (rx.try_recv()) {
    }
  }
  unsetenv("DISPLAY");
}
BENCHMARK(BM_OwnScreenPreview)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
