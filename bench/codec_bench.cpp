// Decode throughput of two typical frames, each against memcpy of the same
// bytes measured in the same iterations. The counter "vs_memcpy" is decode
// time / memcpy time (how many memcpys one decode costs).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "messages/codec.h"

using namespace messages;
using Clock = std::chrono::steady_clock;

namespace {

// Lines vary in nick, number and timestamp, and every fifth carries a reply (60 of the 300), so
// decoding meets the optional field both present and absent.
Bytes history_frame() {
  ChatHistory h;
  h.channel_id = 7;
  for (int i = 0; i < 300; ++i) {
    HistLine l;
    l.nick = "Участник " + std::to_string(i % 17);
    l.body = "Сообщение номер " + std::to_string(i) + ": встречаемся у моста в восемь, берите рации 📻";
    l.ts = 1'700'000'000'000ull + i * 1375;
    if (i % 5 == 0) l.reply = ReplyTo{"Анна", "где встречаемся?"};
    h.lines.push_back(std::move(l));
  }
  return *encode_control_msg(h);
}

Bytes image_frame() {
  // The largest picture that fits one frame's budget: 4 (tag) + 4 + 8 + n.
  UploadChannelEmblem e;
  e.channel_id = 7;
  e.image.resize(MAX_FRAME - 16);
  // 131 is odd, so the low byte runs through all 256 values before repeating: 7, 138, 13 and so
  // on.
  for (std::size_t i = 0; i < e.image.size(); ++i) e.image[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return *encode_control_msg(e);
}

// Only the decode time is reported as the iteration time; the copy goes into a buffer allocated
// beforehand, so its time holds no allocation.
void run(benchmark::State& state, const Bytes& frame) {
  Bytes dst(frame.size());
  double decode_s = 0, copy_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto m = decode_control_msg(frame);
    benchmark::DoNotOptimize(m);
    // m lives to the end of the loop body, so freeing the decoded message falls outside both timed
    // spans.
    auto t1 = Clock::now();
    std::memcpy(dst.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the copied bytes count as observed, so the memcpy can't be optimized away.
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    if (!m) state.SkipWithError("decode failed");
    decode_s += std::chrono::duration<double>(t1 - t0).count();
    copy_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  // A ratio of the summed times, so one noisy iteration weighs little.
  state.counters["vs_memcpy"] = copy_s > 0 ? decode_s / copy_s : 0;
}

void BM_DecodeHistory300(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the frame is encoded once.
  static const Bytes frame = history_frame();
  run(state, frame);
}
void BM_DecodeImage1MiB(benchmark::State& state) {
  static const Bytes frame = image_frame();
  run(state, frame);
}

}  // namespace

// Manual time makes the library use the value from SetIterationTime, leaving the memcpy out of the
// reported time and throughput.
BENCHMARK(BM_DecodeHistory300)->UseManualTime();
BENCHMARK(BM_DecodeImage1MiB)->UseManualTime();
BENCHMARK_MAIN();
