// Decoding received video: hevc::decode_sample (libavcodec plus the
// hand-over: each picture holds the decoder's frame) per 1080p frame,
// against bare avcodec_send_packet/avcodec_receive_frame on the same
// packets, both in each iteration. Each picture is dropped and its buffer
// handed back to the decoder, as the receiver's decode loop does with the
// picture a new one replaces.
//   "frames_per_s" is our rate, "vs_bare" the baseline's time over ours
//   (1.0: the hand-over costs nothing; 0.8: it adds a quarter),
//   "vs_bare_cpu" the same in process CPU time (all threads; steadier than
//   the wall clock when other work shares the machine);
//   "ours_over_bare_median" and "ours_over_bare_cpu_median" the median
//   over the iterations of ours over the baseline run just after it
//   (goal ≤ 1.05).
// Sending: yuv::rgb_to_nv12 at 1080p and 2160p told of 1, 2 and 4
// processors (the size rule then picks the band workers, shown as
// "workers": 2 at 1080p whatever the count) against sws_scale (BT.709 limited, area, accurate rounding) on
// the same picture in each iteration; "vs_sws" is sws_scale's time over
// ours (above 1: we are faster).
// Screen capture on an Xvfb of the bench's own (1920×1080, stopped by its
// PID): a fast-path grab (MIT-SHM segment, XDamage) of the whole screen
// against a plain XGetImage capture of it, both to packed RGB, in each
// iteration after a small drawing on the root that gives the damage.
//   "xshm_ms" and "xgetimage_ms" are the mean grab times, "vs_xgetimage"
//   the plain path's time over the fast one's (goal: at least 5),
//   "pixel_pass_ms" the crop/convert pass alone that both include.
// A screen broadcast's cycle on the same kind of Xvfb: the fast-path grab
// of the whole screen at level 2's 1920 side (1920×1072), bgrx_to_nv12 and
// encode_and_send through libx264 at 30 frames a second, after a moving
// drawing that makes every picture new. "cpu_per_interval" is the process
// CPU time of one cycle (all threads: the conversion's workers, the
// encoder's) over the 33.3 ms it may take at 30 a second (goal: below 1,
// a 1080p30 broadcast within one core).
// A screen broadcast against ffmpeg (BM_ScreenBroadcast, 1280×720 and
// 1920×1080 Xvfbs of the bench's own): in each iteration a painter thread
// redraws the root 60 times a second (stripes and a moving block) while
// first `ffmpeg -f x11grab` + libx264 (ultrafast, zerolatency, baseline,
// NV12, the rate our encoder picks for the size with its VBV, GOP 2 s, no
// B-frames, libx264's own thread count as our encoder leaves it) runs for
// kBroadcastSeconds, then the same with one libx264 thread (a second,
// harder baseline), then the program's own
// screen thread (level 2: 1920 at 30 a second) for as long, with a GUI
// stand-in that takes each new preview and uploads it into a texture of
// its size (a copy, as a software GL's upload is) 60 times a second.
//   "ffmpeg_cpu_pct" is ffmpeg's CPU (its rusage) over its run, in % of a
//   core; "ours_cpu_pct" the process's CPU over our run, less the
//   painter's thread, with the GUI's preview work in it; "ours_over_ffmpeg"
//   the ratio (goal ≤ 1.0), "ours_over_ffmpeg_per_frame" the same per
//   picture encoded (ffmpeg's count from its -progress report), which is
//   the fair one when a busy machine let either fall below 30 a second;
//   "ffmpeg1_cpu_pct" and "ours_over_ffmpeg1_per_frame" the same against
//   the one-thread run; "ui_preview_pct" the GUI thread's preview work
//   (take and upload; the draw is the renderer's, not timed here) in % of
//   a core (goal ≤ 5); "ours_fps" the
//   pictures our encoder sent a second, "ffmpeg_fps" ffmpeg's; "preview_w"/"preview_h" the last
//   preview's size.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "screen_capture.h"
#include "screen_pixels.h"
#include "video/hevc.h"
#include "uictx/texture.h"
#include "video/live_encoder.h"
#include "video/screen_worker.h"
#include "video/yuv.h"
#include "xvfb.h"

namespace {

extern "C" char** environ;

namespace hevc = video::hevc;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kW = 1920, kH = 1080, kFrames = 30;

// One second of a moving 1080p picture from libx264, a key frame first.
const std::vector<hevc::EncodedPacket>& stream() {
  static const std::vector<hevc::EncodedPacket> packets = [] {
    auto e = hevc::create_encoder(kW, kH, 30, 8'000'000, hevc::Codec::H264, {}, [](std::string_view) {});
    if (!e) throw std::runtime_error("no libx264");
    std::vector<hevc::EncodedPacket> out;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
      auto r = e->encode(hevc::bench_picture(kW, kH, n));
      if (!r) throw std::runtime_error("encode failed");
      for (auto& p : *r) out.push_back(std::move(p));
    }
    return out;
  }();
  return packets;
}

double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The baseline: the same decoder settings, pictures left where libav put them.
// Returns its wall time; `cpu_s` gets the process CPU time it took.
double bare_decode(const std::vector<hevc::EncodedPacket>& packets, double& cpu_s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = 0;
  ctx->max_pixels = std::int64_t(8192) * 8192;
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t pictures = 0;
  const double c0 = process_cpu_s();
  const auto t0 = Clock::now();
  for (const auto& p : packets) {
    av_new_packet(pkt, static_cast<int>(p.data.size()));
    std::copy(p.data.begin(), p.data.end(), pkt->data);
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      benchmark::DoNotOptimize(frame->data[0]);
      ++pictures;
      av_frame_unref(frame);
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  cpu_s = process_cpu_s() - c0;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (pictures != packets.size()) throw std::runtime_error("bare decoder lost pictures");
  return s;
}

void BM_DecodeSample1080p(benchmark::State& state) {
  const auto& packets = stream();
  double ours_s = 0, bare_s = 0, ours_cpu = 0, bare_cpu = 0;
  // Ours over bare, per iteration (the two run back to back): the median
  // is what a burst of other work on the machine moves least.
  std::vector<double> wall_ratios, cpu_ratios;
  for (auto _ : state) {
    auto d = hevc::create_decoder(kW, kH, 30, hevc::Codec::H264, {}, [](std::string_view) {});
    if (!d) throw std::runtime_error("no decoder");
    std::size_t pictures = 0;
    const double c0 = process_cpu_s();
    const auto t0 = Clock::now();
    for (const auto& p : packets) {
      auto r = hevc::decode_sample(*d, p.data);
      if (!r) throw std::runtime_error("decode failed");
      pictures += r->size();
      benchmark::DoNotOptimize(r->data());
      // As the decode loop does when a sender's next picture replaces
      // the one shown: its buffer goes back to the decoder.
      for (auto& pic : *r) d->recycle(std::move(pic.data));
    }
    const double a = std::chrono::duration<double>(Clock::now() - t0).count();
    const double our_cpu = process_cpu_s() - c0;
    ours_cpu += our_cpu;
    if (pictures != packets.size()) throw std::runtime_error("pictures lost");
    ours_s += a;
    double cpu = 0;
    const double b = bare_decode(packets, cpu);
    bare_s += b;
    bare_cpu += cpu;
    wall_ratios.push_back(a / b);
    if (cpu > 0) cpu_ratios.push_back(our_cpu / cpu);
    state.SetIterationTime(a);
  }
  const double total = static_cast<double>(state.iterations() * packets.size());
  state.counters["frames_per_s"] = total / ours_s;
  state.counters["vs_bare"] = bare_s / ours_s;
  state.counters["vs_bare_cpu"] = ours_cpu > 0 ? bare_cpu / ours_cpu : 0;
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["ours_over_bare_median"] = median(wall_ratios);
  state.counters["ours_over_bare_cpu_median"] = median(cpu_ratios);
}
BENCHMARK(BM_DecodeSample1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<std::uint8_t> rgb_picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(std::size_t(w) * h * 3);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<std::uint8_t>(((i / 3) % w + (x >> 24) / 8) & 0xFF);
  }
  return v;
}

double sws_convert(SwsContext* c, const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& out, int w, int h) {
  const std::uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {w * 3};
  std::uint8_t* dst[2] = {out.data(), out.data() + std::size_t(w) * h};
  const int dst_stride[2] = {w, w};
  const auto t0 = Clock::now();
  sws_scale(c, src, src_stride, 0, h, dst, dst_stride);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// args: width, height, processors handed to the conversion.
void BM_RgbToNv12(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const unsigned n = static_cast<unsigned>(state.range(2));
  const auto rgb = rgb_picture(w, h);
  const int W = int(w & ~15u), H = int(h & ~15u);
  SwsContext* c = sws_getContext(W, H, AV_PIX_FMT_RGB24, W, H, AV_PIX_FMT_NV12, SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                 nullptr, nullptr, nullptr);
  if (!c) throw std::runtime_error("sws_getContext");
  const int* k = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, k, 1, k, 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> sws_out(std::size_t(W) * H * 3 / 2);
  // At 2160p the rule takes min(n, 4) workers, so n picks 1, 2 or 4 there.
  video::yuv::ConvertOptions opt{.processors = n, .log = [](std::string_view) {}};
  double ours_s = 0, sws_s = 0;
  std::uint32_t workers = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = video::yuv::rgb_to_nv12(rgb, w, h, opt);
    const double a = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) throw std::runtime_error("rgb_to_nv12 refused");
    workers = r->workers;
    benchmark::DoNotOptimize(r->data.data());
    ours_s += a;
    sws_s += sws_convert(c, rgb, sws_out, W, H);
    state.SetIterationTime(a);
  }
  sws_freeContext(c);
  state.counters["workers"] = workers;
  state.counters["vs_sws"] = sws_s / ours_s;
}
BENCHMARK(BM_RgbToNv12)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Args({3840, 2160, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The screen's one pass, ours against libswscale's from the same memory:
// bgrx_to_nv12 (banded as the screen thread runs it, processors from the
// machine) and sws_scale from AV_PIX_FMT_BGR0 to NV12 (BT.709 limited,
// point sampling so no filter is paid for, accurate rounding) on the same
// padded picture in each iteration. args: width, height, and the output
// height (1080 → 1072 is what level 2 sends, a row map of nearest
// neighbour; equal: no scaling). "vs_sws" is sws_scale's time over ours
// (above 1: ours is the cheaper one and the one kept).
void BM_BgrxToNv12(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), oh = int(state.range(2));
  const std::size_t pitch = std::size_t(w) * 4 + 64;  // a padded stride, as a segment may have
  std::vector<std::uint8_t> bgrx(pitch * std::size_t(h));
  std::uint32_t x = 777;
  for (auto& b : bgrx) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, oh, AV_PIX_FMT_NV12, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr,
                                 nullptr);
  if (!c) throw std::runtime_error("sws_getContext");
  const int* k = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, k, 1, k, 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> sws_out(std::size_t(w) * oh * 3 / 2);
  const video::yuv::ConvertOptions opt{.processors = 0, .log = [](std::string_view) {}};
  const video::yuv::BgrxView view{bgrx.data(), pitch, std::uint32_t(w), std::uint32_t(h), std::uint32_t(w), std::uint32_t(oh)};
  double ours_s = 0, sws_s = 0;
  std::uint32_t workers = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = video::yuv::bgrx_to_nv12(view, opt);
    const double a = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) throw std::runtime_error("bgrx_to_nv12 refused");
    workers = r->workers;
    benchmark::DoNotOptimize(r->data.data());
    ours_s += a;
    const std::uint8_t* src[1] = {bgrx.data()};
    const int src_stride[1] = {int(pitch)};
    std::uint8_t* dst[2] = {sws_out.data(), sws_out.data() + std::size_t(w) * oh};
    const int dst_stride[2] = {w, w};
    t0 = Clock::now();
    sws_scale(c, src, src_stride, 0, h, dst, dst_stride);
    sws_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(sws_out.data());
    state.SetIterationTime(a);
  }
  sws_freeContext(c);
  state.counters["workers"] = workers;
  state.counters["ours_ms"] = ours_s * 1e3 / double(state.iterations());
  state.counters["sws_ms"] = sws_s * 1e3 / double(state.iterations());
  state.counters["vs_sws"] = sws_s / ours_s;
}
BENCHMARK(BM_BgrxToNv12)
    ->Args({1280, 720, 720})
    ->Args({1920, 1080, 1080})
    ->Args({1920, 1080, 1072})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_ScreenGrab1080p(benchmark::State& state) {
  auto x = testui::Xvfb::start(1920, 1080);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  // The painter's small drawings on the root are what the damage reports.
  Display* painter = XOpenDisplay(nullptr);
  if (!painter) {
    state.SkipWithError("no display for the painter");
    return;
  }
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  unsigned long colour = 0x102030;
  auto paint = [&] {
    XSetForeground(painter, gc, colour += 0x010203);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 100, 100, 64, 64);
    XSync(painter, False);
  };
  auto capture = platform::x11_screen_capture([](std::string_view) {});
  auto dup = capture->create_device(std::nullopt);
  if (!dup) {
    state.SkipWithError(dup.error().text.c_str());
    XFreeGC(painter, gc);
    XCloseDisplay(painter);
    return;
  }
  (*dup)->grab_frame(std::nullopt, 0);  // the first picture after opening comes without damage
  const std::vector<std::uint8_t> bgrx(std::size_t(1920) * 1080 * 4, 0x5A);
  double fast_s = 0, plain_s = 0, pass_s = 0;
  std::int64_t misses = 0;
  for (auto _ : state) {
    paint();
    auto t0 = Clock::now();
    auto r = (*dup)->grab_frame(std::nullopt, 0);
    const double a = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.lost) throw std::runtime_error("fast path lost");
    if (!r.picture || r.picture->width != 1920 || r.picture->height != 1072) ++misses;
    benchmark::DoNotOptimize(r.picture);
    paint();
    t0 = Clock::now();
    auto p = capture->capture_plain(std::nullopt, 0);
    plain_s += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!p || p->width != 1920) throw std::runtime_error("plain capture failed");
    benchmark::DoNotOptimize(p->rgb.data());
    t0 = Clock::now();
    auto pass = platform::bgrx_to_rgb(bgrx.data(), 1920 * 4, platform::SourceRect{0, 0, 1920, 1080}, 0);
    pass_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(pass.rgb.data());
    fast_s += a;
    state.SetIterationTime(a);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["xshm_ms"] = fast_s * 1e3 / n;
  state.counters["xgetimage_ms"] = plain_s * 1e3 / n;
  state.counters["pixel_pass_ms"] = pass_s * 1e3 / n;
  state.counters["vs_xgetimage"] = plain_s / fast_s;
  state.counters["no_picture"] = static_cast<double>(misses);
  dup->reset();
  capture.reset();
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
}
BENCHMARK(BM_ScreenGrab1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScreenCycle1080p30(benchmark::State& state) {
  auto x = testui::Xvfb::start(1920, 1080);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  Display* painter = XOpenDisplay(nullptr);
  if (!painter) {
    state.SkipWithError("no display for the painter");
    return;
  }
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  int step = 0;
  auto paint = [&] {
    // A block sliding over a striped background: real work for the encoder.
    XSetForeground(painter, gc, 0x203040);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 1920, 1080);
    XSetForeground(painter, gc, 0xD0A020);
    for (int i = 0; i < 1920; i += 96) XFillRectangle(painter, DefaultRootWindow(painter), gc, i + step % 96, 0, 24, 1080);
    XSetForeground(painter, gc, 0x30C060);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, (step * 23) % 1600, (step * 11) % 800, 320, 240);
    XSync(painter, False);
    ++step;
  };
  auto capture = platform::x11_screen_capture([](std::string_view) {});
  auto dup = capture->create_device(std::nullopt);
  if (!dup) {
    state.SkipWithError(dup.error().text.c_str());
    XFreeGC(painter, gc);
    XCloseDisplay(painter);
    return;
  }
  auto send_state = video::new_send_state();
  send_state->level.store(2);
  video::LiveEncoder live;
  live.log = [](std::string_view) {};
  auto [tx, rx] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
  const video::yuv::ConvertOptions convert{0, [](std::string_view) {}};
  double cpu = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    paint();
    const double c0 = process_cpu_s();
    const auto t0 = Clock::now();
    auto g = (*dup)->grab_view(std::nullopt, 1920);
    if (g.lost || !g.view) throw std::runtime_error("no picture from the fast path");
    const auto& v = *g.view;
    auto nv = video::yuv::bgrx_to_nv12({v.bgrx, v.pitch, v.src_width, v.src_height, v.width, v.height}, convert);
    if (!nv) throw std::runtime_error("no NV12");
    auto r = video::encode_and_send(live, *send_state, video::VideoKind::Screen, 1, nv->width, nv->height, 30, nv->data, tx);
    if (!r) throw std::runtime_error("encoder failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    cpu += process_cpu_s() - c0;
    while (auto f = rx.try_recv().value) bytes += static_cast<std::int64_t>(f->data.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu * 1e3 / n;
  state.counters["cpu_per_interval"] = (cpu / n) / (1.0 / 30.0);
  state.counters["kB_per_frame"] = double(bytes) / 1024.0 / n;
  dup->reset();
  capture.reset();
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
}
BENCHMARK(BM_ScreenCycle1080p30)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---- A screen broadcast against ffmpeg ----

constexpr int kBroadcastSeconds = 4;

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Redraws the whole root 60 times a second on its own connection, so every
// grab of either side finds a new picture; its own CPU time is kept apart.
class Painter {
 public:
  Painter(int w, int h) : w_(w), h_(h), thread_([this] { run(); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }
  double cpu_s() const { return cpu_s_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      failed_ = true;
      return;
    }
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    int step = 0;
    auto next = Clock::now();
    while (!stop_) {
      XSetForeground(d, gc, 0x203040);
      XFillRectangle(d, root, gc, 0, 0, unsigned(w_), unsigned(h_));
      XSetForeground(d, gc, 0xD0A020);
      for (int i = 0; i < w_; i += 96) XFillRectangle(d, root, gc, i + step % 96, 0, 24, unsigned(h_));
      XSetForeground(d, gc, 0x30C060);
      XFillRectangle(d, root, gc, (step * 23) % (w_ - 320), (step * 11) % (h_ - 240), 320, 240);
      XSync(d, False);
      ++step;
      cpu_s_ = thread_cpu_s();
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
    cpu_s_ = thread_cpu_s();
  }
  int w_, h_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<double> cpu_s_{0};
  std::thread thread_;
};

// ffmpeg's grab and encode of the same screen at our encoder's settings
// for `seconds`: its CPU seconds (user + system) and the pictures it
// encoded (its -progress report); none when it failed.
struct FfmpegRun {
  double cpu_s = 0;
  std::int64_t frames = 0;
};
std::optional<FfmpegRun> run_ffmpeg(const std::string& display, std::uint32_t w, std::uint32_t h, std::uint32_t bitrate,
                                    int seconds, const char* threads) {
  char progress[] = "/tmp/tal-bench-ffmpeg-XXXXXX";
  const int pfd = mkstemp(progress);
  if (pfd < 0) return std::nullopt;
  close(pfd);
  const std::string size = std::to_string(w) + "x" + std::to_string(h), rate = std::to_string(bitrate),
                    t = std::to_string(seconds);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-draw_mouse",
                                   "0", "-framerate", "30", "-video_size", size, "-i", display + "+0,0", "-t", t, "-c:v",
                                   "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline",
                                   "-pix_fmt", "nv12", "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-g", "60", "-bf",
                                   "0", "-threads", threads, "-progress", progress, "-f", "null", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its complaints about repeated timestamps (a grab that fell behind) go
  // nowhere; the frame count says what it managed.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  std::optional<FfmpegRun> out;
  int status = 0;
  rusage ru{};
  if (spawned == 0 && wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    auto s = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) * 1e-6; };
    out = FfmpegRun{s(ru.ru_utime) + s(ru.ru_stime), 0};
    if (FILE* f = std::fopen(progress, "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "frame=", 6) == 0) out->frames = std::atoll(line + 6);
      std::fclose(f);
    }
  }
  std::remove(progress);
  return out;
}

// Texture uploads as a software GL does them: the pixels copied into the
// texture's own memory.
class CopyingGpu final : public uictx::GpuTextures {
 public:
  std::uint32_t create(std::span<const std::uint8_t> rgba, int, int) override {
    store_.assign(rgba.begin(), rgba.end());
    return ++id_;
  }
  void destroy(std::uint32_t) override {}
  bool update(std::uint32_t, std::span<const std::uint8_t> rgba, int, int) override {
    if (rgba.size() != store_.size()) return false;
    std::memcpy(store_.data(), rgba.data(), rgba.size());
    benchmark::DoNotOptimize(store_.data());
    return true;
  }

 private:
  std::vector<std::uint8_t> store_;
  std::uint32_t id_ = 0;
};

// The GUI's part of the own preview once a frame, as the application's
// own-preview step does it for a screen broadcast (take_rgba_preview and
// show_rgba_preview in client/app/broadcast/own_preview.cpp): the drawn box
// told to the slot, the newest preview taken from its channel and uploaded
// as it is. The box is a 640 × 360 tile.
struct GuiPreview {
  uictx::TextureManager textures{std::make_unique<CopyingGpu>()};
  uictx::TextureHandle texture;
  std::uint32_t width = 0, height = 0, uploads = 0;

  void step(video::PreviewSlot& slot) {
    slot.drawn_width.store(640);
    slot.drawn_height.store(360);
    std::optional<video::RgbaPreview> p;
    while (auto r = slot.rgba.try_recv()) p = std::move(r.value);
    if (!p) return;
    const int w = int(p->width), h = int(p->height);
    if (!texture || !textures.update_same_size(texture, p->rgba, w, h)) texture = textures.upload("my_video", p->rgba, w, h);
    width = p->width;
    height = p->height;
    ++uploads;
  }
};

// args: the screen's width and height.
void BM_ScreenBroadcast(benchmark::State& state) {
  const int W = int(state.range(0)), H = int(state.range(1));
  auto x = testui::Xvfb::start(W, H);
  if (!x) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  // What our screen thread sends at level 2 (and ffmpeg is asked for).
  const auto [pw, ph] = platform::capture_size(std::uint32_t(W), std::uint32_t(H), 1920);
  const std::uint32_t bitrate = video::target_bitrate(pw, ph, 30, 1, 0);
  double ffmpeg_cpu = 0, ffmpeg1_cpu = 0, ours_cpu = 0, ui_cpu = 0, ours_wall = 0, ffmpeg_wall = 0, ffmpeg1_wall = 0;
  std::int64_t frames = 0, ffmpeg_frames = 0, ffmpeg1_frames = 0;
  GuiPreview gui;
  for (auto _ : state) {
    Painter painter(W, H);
    // ffmpeg first, with libx264's own thread count as ours has it, then
    // with one thread.
    auto f0 = Clock::now();
    const auto f = run_ffmpeg((*x)->display_name(), pw, ph, bitrate, kBroadcastSeconds, "0");
    ffmpeg_wall += std::chrono::duration<double>(Clock::now() - f0).count();
    f0 = Clock::now();
    const auto f1 = run_ffmpeg((*x)->display_name(), pw, ph, bitrate, kBroadcastSeconds, "1");
    ffmpeg1_wall += std::chrono::duration<double>(Clock::now() - f0).count();
    if (!f || f->frames == 0 || !f1 || f1->frames == 0) {
      state.SkipWithError("ffmpeg failed (is the Debian package installed?)");
      return;
    }
    ffmpeg_cpu += f->cpu_s;
    ffmpeg_frames += f->frames;
    ffmpeg1_cpu += f1->cpu_s;
    ffmpeg1_frames += f1->frames;
    // Then ours: the program's screen thread and the GUI's preview step.
    auto send_state = video::new_send_state();
    send_state->level.store(2);
    auto [tx, rx] = runtime::make_unbounded_channel<net::EncodedVideoFrame>();
    video::ScreenDeps deps;
    deps.log = [](std::string_view) {};
    const double p0 = painter.cpu_s(), c0 = process_cpu_s();
    const auto t0 = Clock::now();
    double ui = 0;
    {
      video::WorkerHandle worker = video::spawn_screen_worker(tx, send_state, video::ScreenTarget{}, deps);
      while (Clock::now() - t0 < std::chrono::seconds(kBroadcastSeconds)) {
        while (auto fr = rx.try_recv().value) ++frames;
        const double u0 = thread_cpu_s();
        gui.step(*worker.preview());
        ui += thread_cpu_s() - u0;
        std::this_thread::sleep_for(std::chrono::microseconds(16'667));
      }
      worker.stop();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = process_cpu_s() - c0 - (painter.cpu_s() - p0);
    while (auto fr = rx.try_recv().value) ++frames;
    ours_cpu += cpu;
    ui_cpu += ui;
    ours_wall += wall;
    state.SetIterationTime(wall);
    if (painter.failed()) {
      state.SkipWithError("no display for the painter");
      return;
    }
  }
  state.counters["ffmpeg_cpu_pct"] = 100.0 * ffmpeg_cpu / ffmpeg_wall;
  state.counters["ours_cpu_pct"] = 100.0 * ours_cpu / ours_wall;
  state.counters["ours_over_ffmpeg"] = (ours_cpu / ours_wall) / (ffmpeg_cpu / ffmpeg_wall);
  state.counters["ui_preview_pct"] = 100.0 * ui_cpu / ours_wall;
  state.counters["ours_fps"] = double(frames) / ours_wall;
  state.counters["ffmpeg_fps"] = double(ffmpeg_frames) / ffmpeg_wall;
  // Per picture sent: the fair figure when either side fell behind 30 a second.
  state.counters["ours_over_ffmpeg_per_frame"] =
      frames > 0 ? (ours_cpu / double(frames)) / (ffmpeg_cpu / double(ffmpeg_frames)) : 0;
  state.counters["ffmpeg1_cpu_pct"] = 100.0 * ffmpeg1_cpu / ffmpeg1_wall;
  state.counters["ours_over_ffmpeg1_per_frame"] =
      frames > 0 ? (ours_cpu / double(frames)) / (ffmpeg1_cpu / double(ffmpeg1_frames)) : 0;
  state.counters["previews_per_s"] = double(gui.uploads) / ours_wall;
  state.counters["preview_w"] = gui.width;
  state.counters["preview_h"] = gui.height;
}
BENCHMARK(BM_ScreenBroadcast)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
