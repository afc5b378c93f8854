// Decoding received video: hevc::decode_sample (libavcodec plus the copy
// out to tight NV12) per 1080p frame, against bare
// avcodec_send_packet/avcodec_receive_frame on the same packets, both in
// each iteration.
//   "frames_per_s" is our rate, "vs_bare" the baseline's time over ours
//   (1.0: the copy-out costs nothing; 0.8: it adds a quarter).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <stdexcept>

#include "video/hevc.h"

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

// The baseline: the same decoder settings, pictures left where libav put them.
double bare_decode(const std::vector<hevc::EncodedPacket>& packets) {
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
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (pictures != packets.size()) throw std::runtime_error("bare decoder lost pictures");
  return s;
}

void BM_DecodeSample1080p(benchmark::State& state) {
  const auto& packets = stream();
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto d = hevc::create_decoder(kW, kH, 30, hevc::Codec::H264, {}, [](std::string_view) {});
    if (!d) throw std::runtime_error("no decoder");
    std::size_t pictures = 0;
    const auto t0 = Clock::now();
    for (const auto& p : packets) {
      auto r = hevc::decode_sample(*d, p.data);
      if (!r) throw std::runtime_error("decode failed");
      pictures += r->size();
      benchmark::DoNotOptimize(r->data());
    }
    const double a = std::chrono::duration<double>(Clock::now() - t0).count();
    if (pictures != packets.size()) throw std::runtime_error("pictures lost");
    ours_s += a;
    bare_s += bare_decode(packets);
    state.SetIterationTime(a);
  }
  const double total = static_cast<double>(state.iterations() * packets.size());
  state.counters["frames_per_s"] = total / ours_s;
  state.counters["vs_bare"] = bare_s / ours_s;
}
BENCHMARK(BM_DecodeSample1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
