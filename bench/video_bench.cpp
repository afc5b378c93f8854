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
// of the whole screen at level 2's 1920 side (1920×1072), rgb_to_nv12 and
// encode_and_send through libx264 at 30 frames a second, after a moving
// drawing that makes every picture new. "cpu_per_interval" is the process
// CPU time of one cycle (all threads: the conversion's workers, the
// encoder's) over the 33.3 ms it may take at 30 a second (goal: below 1,
// a 1080p30 broadcast within one core).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <X11/Xlib.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "screen_capture.h"
#include "screen_pixels.h"
#include "video/hevc.h"
#include "video/live_encoder.h"
#include "video/yuv.h"
#include "xvfb.h"

namespace {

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
    auto g = (*dup)->grab_frame(std::nullopt, 1920);
    if (g.lost || !g.picture) throw std::runtime_error("no picture from the fast path");
    auto nv = video::yuv::rgb_to_nv12(g.picture->rgb, g.picture->width, g.picture->height, convert);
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

}  // namespace

BENCHMARK_MAIN();
