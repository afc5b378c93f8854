#include "video/screen_worker.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "runtime/thread_name.h"

namespace video {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

void say(const hevc::LogSink& log, std::string_view line) {
  if (log)
    log(line);
  else
    clientlog::append_line(line);
}

std::int64_t ms_in(runtime::MonoDuration d) { return duration_cast<milliseconds>(d).count(); }

std::function<void(runtime::MonoDuration)> real_sleep() {
  return [](runtime::MonoDuration d) { std::this_thread::sleep_for(d); };
}

platform::ScreenPoint corner(const platform::ScreenRegion& r) { return {r.x, r.y}; }

const char* screen_codec_name(std::uint8_t codec) { return codec == 2 ? "Hevc" : "H264"; }

// A window is captured only while it is on screen and big enough; its
// frame bounds then are the area. Anything else gives no picture at all,
// so a hidden window never turns into a broadcast of the whole screen.
std::optional<platform::ScreenRegion> window_area(platform::WindowLookup& windows, std::uint64_t handle) {
  if (handle == 0) return std::nullopt;
  const auto b = windows.window_frame_bounds(handle);
  if (!b) return std::nullopt;
  const int w = b->right - b->left, h = b->bottom - b->top;
  if (w < platform::kMinBroadcastSide || h < platform::kMinBroadcastSide) return std::nullopt;
  return platform::ScreenRegion{b->left, b->top, w, h};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> screen_preview_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                                                             std::uint32_t box_h) {
  if (w == 0 || h == 0) return {0, 0};
  if (box_w == 0 || box_h == 0) box_w = box_h = kScreenPreviewUndrawn;
  double s = std::min({double(box_w) / w, double(box_h) / h, 1.0});
  s = std::min(s, double(kScreenPreviewSide) / std::max(w, h));
  auto side = [&](std::uint32_t v) { return static_cast<std::uint32_t>(std::max(1L, std::lround(double(v) * s))); };
  return {std::min(side(w), w), std::min(side(h), h)};
}

ScreenLimits screen_limits(std::uint8_t level, std::uint8_t codec, std::uint32_t max_dim, std::uint8_t c, std::uint32_t size_cap) {
  ScreenLimits l;
  switch (level) {
    case 1: l = {960, 10}; break;
    case 2: l = {1920, 30}; break;
    case 3: l = {3840, 30}; break;
    case 4: l = {3840, 60}; break;
    default: l = {7680, 60}; break;
  }
  if (codec != 2) l.max_side = std::min(l.max_side, kH264MaxSide);
  if (max_dim != 0) l.max_side = std::min(l.max_side, std::max<std::uint32_t>(max_dim, 240));
  l.fps = congested_fps(l.fps, c);
  if (size_cap != 0) l.max_side = std::min(l.max_side, size_cap);
  l.interval_ms = 1000 / l.fps;
  return l;
}

std::uint32_t failure_cap(std::uint32_t failures) {
  if (failures >= 7) return 1280;
  if (failures >= 5) return 1920;
  if (failures >= 3) return 2560;
  return 0;
}

std::optional<platform::RgbImage> capture_gdi(platform::ScreenCapture& capture, const platform::CaptureArea& area,
                                              std::uint32_t max_side) {
  return capture.capture_plain(area, max_side);
}

// The backend's own lines (an unusable visual, a lost segment) go to the
// given sink, else to the client log: never to a terminal nobody reads.
static platform::ScreenLogSink backend_sink(const hevc::LogSink& log) {
  if (log) return log;
  return [](std::string_view line) { clientlog::append_line(line); };
}

std::optional<platform::RgbImage> capture_gdi(const platform::CaptureArea& area, std::uint32_t max_side) {
  return capture_gdi(*platform::x11_screen_capture(backend_sink({})), area, max_side);
}

std::unique_ptr<platform::ScreenDuplication> open_duplication(platform::ScreenCapture& capture,
                                                              std::optional<platform::ScreenPoint> start, const hevc::LogSink& log) {
  auto d = capture.create_device(start);
  if (d) return std::move(*d);
  say(log, fmt::format(clientlog::tagged<clientlog::tags::kXshm, "недоступен (откат на XGetImage): {} (0x{:08X})">(), d.error().text, d.error().code));
  return nullptr;
}

void screen_thread_main(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<VideoSendState> state, VideoSender tx,
                        std::shared_ptr<PreviewSlot> preview, ScreenTarget target, ScreenDeps deps) {
  if (!deps.capture) deps.capture = platform::x11_screen_capture(backend_sink(deps.log));
  if (!deps.windows) deps.windows = std::make_shared<platform::X11WindowLookup>();
  if (!deps.sleep) deps.sleep = real_sleep();
  if (!deps.convert) {
    deps.convert = [opts = yuv::ConvertOptions{deps.processors, deps.log}](const yuv::BgrxView& v, yuv::PictureBytes reuse) {
      return yuv::bgrx_to_nv12(v, opts, std::move(reuse));
    };
  }
  runtime::MonotonicClock& clock = *deps.clock;
  platform::ScreenCapture& capture = *deps.capture;
  const hevc::LogSink& log = deps.log;

  LiveEncoder live;
  live.clock = deps.clock;
  live.factory = deps.encoder_factory;
  live.log = deps.log;

  // 1. The fast path where it can be had, on the monitor of the region;
  // the whole screen is the primary one, as on the plain path (not the
  // first monitor the display lists).
  std::optional<platform::ScreenPoint> start;
  if (target.region)
    start = corner(*target.region);
  else if (target.kind == kScreenKindScreen)
    if (auto p = capture.primary_screen()) start = corner(*p);
  std::unique_ptr<platform::ScreenDuplication> dup = open_duplication(capture, start, log);
  say(log, dup ? clientlog::tagged<clientlog::tags::kScreen, "захват: XShm">() : clientlog::tagged<clientlog::tags::kScreen, "захват: XGetImage (XShm недоступен)">());
  auto now = clock.now();
  auto period_start = now, retry_at = now, last_send = now;
  auto last_preview = now - std::chrono::seconds(1);

  std::optional<yuv::Nv12Picture> last;  // kept for re-sending a still screen
  yuv::PictureBytes spare;               // the buffer of the picture before it
  std::optional<runtime::MonoTime> pause_until;
  std::uint32_t failures = 0, size_cap = 0;
  std::uint64_t sent = 0, seq = 0;
  std::size_t last_bytes = 0;
  runtime::MonoDuration grab_sum{}, enc_sum{};

  while (running->load()) {
    const auto cycle_start = clock.now();

    // 3. Back to the fast path, at most every 3 s.
    if (!dup && runtime::whole_seconds(cycle_start - retry_at) >= kFastPathRetry.count()) {
      retry_at = cycle_start;
      std::optional<platform::ScreenPoint> p;
      if (target.kind == kScreenKindWindow)
        if (auto a = window_area(*deps.windows, target.window)) p = corner(*a);
      if (!p && target.region) p = corner(*target.region);
      if (!p && target.kind == kScreenKindScreen)
        if (auto primary = capture.primary_screen()) p = corner(*primary);
      if (auto d = capture.create_device(p)) {
        dup = std::move(*d);
        say(log, clientlog::tagged<clientlog::tags::kScreen, "XShm восстановлен">());
      }
    }

    // 4. Limits.
    const std::uint8_t codec = state->codec_pref.load(std::memory_order_relaxed) == 2 ? 2 : 1;
    const ScreenLimits lim = screen_limits(state->level.load(std::memory_order_relaxed), codec,
                                           state->max_dim.load(std::memory_order_relaxed),
                                           state->congestion.load(std::memory_order_relaxed), size_cap);
    now = clock.now();
    const bool paused = pause_until && now < *pause_until;

    // 9. Encoding one picture, new or kept.
    auto encode = [&](const yuv::Nv12Picture& nv, bool resend) {
      auto r = encode_and_send(live, *state, VideoKind::Screen, codec, nv.width, nv.height, lim.fps, nv.data, tx);
      if (r) {
        failures = 0;  // a cap stays for the rest of the broadcast
        pause_until.reset();
        if (*r > 0 || resend) last_send = clock.now();
        if (*r > 0) {
          ++sent;
          last_bytes = *r;
        }
        return;
      }
      say(log, fmt::format(clientlog::tagged<clientlog::tags::kScreenTx, "HW-энкодер отказал (0x{:08X}) — пауза 10с">(), r.error().code));
      live.reset();
      pause_until = clock.now() + kEncoderPause;
      ++failures;
      if (const std::uint32_t cap = failure_cap(failures); cap != 0 && cap != size_cap) {
        size_cap = cap;
        say(log, fmt::format(clientlog::tagged<clientlog::tags::kScreenTx, "энкодер не тянет — снижаю до {}">(), cap));
      }
    };

    // 5. The area; 6. the picture.
    platform::CaptureArea area = target.region;
    bool capturable = true;
    if (target.kind == kScreenKindWindow) {
      area = window_area(*deps.windows, target.window);
      capturable = area.has_value();
    }
    // The fast path's picture stays in its segment until the next grab;
    // the plain path's is kept by `pic.owner`. Either is used up below.
    std::optional<platform::ScreenPicture> pic;
    if (capturable) {
      const auto t_grab = clock.now();
      if (dup) {
        auto g = dup->grab_view(area, lim.max_side);
        if (g.lost) {
          dup.reset();
          retry_at = clock.now();
        } else if (g.view) {
          pic = platform::ScreenPicture{*g.view, nullptr};
        }
      } else {
        pic = capture.capture_plain_view(area, lim.max_side);
      }
      grab_sum += clock.now() - t_grab;
      // A window can go (minimised, closed, moved) between the look at its
      // bounds and the copy; a picture taken across that shows whatever lay
      // under it, so it is dropped and the kept one goes on.
      if (pic && target.kind == kScreenKindWindow && window_area(*deps.windows, target.window) != area) pic.reset();
    }

    if (!pic) {
      // 7. Nothing new: the kept picture again, ten times a second at most.
      if (!paused && last && clock.now() - last_send >= kResendAfter) encode(*last, true);
    } else {
      // 8. A new picture; not converted while paused.
      if (!paused) {
        const auto t_conv = clock.now();
        const platform::ScreenView& v = pic->view;
        auto nv = deps.convert(yuv::BgrxView{v.bgrx, v.pitch, v.src_width, v.src_height, v.width, v.height}, std::move(spare));
        if (!nv) {
          pause_until.reset();
        } else {
          encode(*nv, false);
          // The picture it replaces is written over by the next conversion.
          if (last) spare = std::move(last->data);
          last = std::move(nv);
        }
        enc_sum += clock.now() - t_conv;
      }
      // 10. Preview.
      ++seq;
      now = clock.now();
      if (now - last_preview >= kScreenPreviewEvery) {
        last_preview = now;
        // Sampled straight from the screen's pixels at the drawn size, in
        // the texture's format: the GUI thread only uploads it.
        const platform::ScreenView& v = pic->view;
        const auto [pw, ph] = screen_preview_size(v.width, v.height, preview->drawn_width.load(std::memory_order_relaxed),
                                                  preview->drawn_height.load(std::memory_order_relaxed));
        RgbaPreview p{yuv::bgrx_to_rgba(yuv::BgrxView{v.bgrx, v.pitch, v.src_width, v.src_height, pw, ph}), seq, pw, ph};
        if (!p.rgba.empty()) {
          preview->rgba_tx.send(std::move(p));  // replaces one the GUI has not taken yet
          if (deps.repaint) deps.repaint();
        }
      }
    }

    // 11. Statistics.
    now = clock.now();
    if (runtime::whole_seconds(now - period_start) >= kScreenStatsEvery.count()) {
      const std::int64_t n = std::max<std::int64_t>(std::int64_t(sent), 1);
      say(log, fmt::format(clientlog::tagged<clientlog::tags::kScreenTx, "отдано={} (~{} fps) grab_avg={}мс enc_avg={}мс кадр≈{}КБ уровень_dim={} кодек={}">(), sent,
                            sent / 3, ms_in(grab_sum) / n, ms_in(enc_sum) / n, last_bytes / 1024, lim.max_side, screen_codec_name(codec)));
      sent = 0;
      grab_sum = enc_sum = {};
      period_start = now;
    }

    // 12. Pacing, in slices so a stop is seen soon.
    const auto interval = milliseconds(lim.interval_ms);
    for (;;) {
      const auto elapsed = clock.now() - cycle_start;
      if (elapsed >= interval || !running->load()) break;
      deps.sleep(std::min<runtime::MonoDuration>(interval - elapsed, kPacingSlice));
    }
  }
}

WorkerHandle spawn_screen_worker(VideoSender tx, std::shared_ptr<VideoSendState> state, ScreenTarget target, ScreenDeps deps) {
  auto preview = std::make_shared<PreviewSlot>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::optional<std::thread> thread;
  try {
    thread.emplace([running, state, tx = std::move(tx), preview, target, deps = std::move(deps)]() mutable {
      runtime::set_thread_name("talvorin-screen");
      screen_thread_main(running, std::move(state), std::move(tx), preview, target, std::move(deps));
    });
  } catch (const std::system_error&) {
    // No thread: the handle says so and stop() has nothing to join.
  }
  return WorkerHandle(std::move(preview), std::move(running), std::move(thread));
}

void bench_screen(const hevc::LogSink& log, std::shared_ptr<platform::ScreenCapture> capture, const ScreenBenchTiming& timing) {
  if (!capture) capture = platform::x11_screen_capture(backend_sink(log));
  runtime::MonotonicClock& clock = *timing.clock;
  const auto sleep = timing.sleep ? timing.sleep : real_sleep();
  constexpr int kPictures = 24, kMaxCalls = 120;
  constexpr std::uint8_t kLevels[] = {1, 2, 3};
  auto us_since = [&](runtime::MonoTime t0) { return duration_cast<microseconds>(clock.now() - t0).count(); };
  auto level_side = [](std::uint8_t level) { return screen_limits(level, 2, 0, 0, 0).max_side; };

  say(log, clientlog::tagged<clientlog::tags::kBench, "старт замера захвата+кодирования экрана">());
  // The plain path at full size: no limit, so nothing is scaled.
  {
    std::int64_t total = 0;
    std::uint32_t w = 0, h = 0;
    for (int i = 0; i < kPictures; ++i) {
      const auto t0 = clock.now();
      auto p = capture_gdi(*capture, std::nullopt, 0xFFFFFFFFu);
      total += us_since(t0);
      if (p) w = p->width, h = p->height;
    }
    say(log, fmt::format(clientlog::tagged<clientlog::tags::kBench, "RAW full XGetImage {}x{}: grab={:.1f}мс (только чтение, без stretch)">(), w, h,
                          double(total) / kPictures / 1000.0));
  }
  // The fast path: pictures only count when the screen gave a new one.
  if (auto dup = open_duplication(*capture, std::nullopt, log)) {
    say(log, clientlog::tagged<clientlog::tags::kBench, "XShm доступен — замер захвата по уровням">());
    for (const std::uint8_t level : kLevels) {
      std::int64_t total = 0;
      int pictures = 0;
      std::uint32_t w = 0, h = 0;
      for (int calls = 0; pictures < kPictures && calls < kMaxCalls; ++calls) {
        const auto t0 = clock.now();
        auto g = dup->grab_frame(std::nullopt, level_side(level));
        const auto took = us_since(t0);
        if (g.picture) {
          total += took;
          ++pictures;
          w = g.picture->width, h = g.picture->height;
        } else {
          sleep(milliseconds(8));
        }
      }
      say(log, fmt::format(clientlog::tagged<clientlog::tags::kBench, "XShm ур={} {}x{}: grab={:.1f}мс (успешных={})">(), level, w, h,
                            double(total) / std::max(pictures, 1) / 1000.0, pictures));
    }
  } else {
    say(log, clientlog::tagged<clientlog::tags::kBench, "XShm НЕдоступен (откат на XGetImage)">());
  }
  // The plain path at each level's side.
  for (const std::uint8_t level : kLevels) {
    std::int64_t total = 0;
    std::uint32_t w = 0, h = 0;
    for (int i = 0; i < kPictures; ++i) {
      const auto t0 = clock.now();
      auto p = capture_gdi(*capture, std::nullopt, level_side(level));
      total += us_since(t0);
      if (p) w = p->width, h = p->height;
    }
    say(log, fmt::format(clientlog::tagged<clientlog::tags::kBench, "XGetImage ур={} {}x{}: grab={:.1f}мс">(), level, w, h, double(total) / kPictures / 1000.0));
  }
  say(log, clientlog::tagged<clientlog::tags::kBench, "готово">());
}

}  // namespace video
