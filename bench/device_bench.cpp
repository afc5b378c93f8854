// The device callbacks' cost per 10 ms period of a 44100 Hz stereo device,
// each against a bare loop over the same samples in the same run:
//   BM_PlaybackCallback  ring, tones and clip try-locked, resampled to the
//                        device rate, volume, F32 out; counter "vs_copy" =
//                        callback time / a plain pop-convert-copy of the
//                        same period.
//   BM_CaptureCallback   F32 stereo in, mono, resampled to 48000 Hz and sent
//                        as one chunk; counter "vs_copy" = callback time / a
//                        plain downmix copy of the same period.
// Both also report "of_period" = time per callback / 10 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/device_streams.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFrames = 441;  // 10 ms at 44100 Hz
constexpr double kPeriodNs = 10e6;

void BM_PlaybackCallback(benchmark::State& state) {
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  auto ring = std::make_shared<audio::SampleRing>(48000);
  auto tones = std::make_shared<audio::SampleRing>(48000);
  audio::PlaybackState st(prefs, ring, tones, 2, 44100);
  std::vector<std::int16_t> feed(480);
  for (std::size_t i = 0; i < feed.size(); ++i) feed[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  std::vector<float> out(kFrames * 2), bare(kFrames * 2);
  std::vector<std::int16_t> popped(480);
  double ours = 0, base = 0;
  for (auto _ : state) {
    ring->push(feed);
    auto t0 = Clock::now();
    audio::on_playback_data(st, out.data(), out.size());
    auto t1 = Clock::now();
    ring->push(feed);
    auto t2 = Clock::now();
    (void)ring->try_pop(popped);
    for (std::size_t t = 0; t < kFrames; ++t) bare[2 * t] = bare[2 * t + 1] = popped[t] * (1.0f / 32768.0f);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(bare.data());
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    base += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  state.counters["vs_copy"] = ours / base;
  state.counters["of_period"] = ours / static_cast<double>(state.iterations()) / kPeriodNs;
}
BENCHMARK(BM_PlaybackCallback);

void BM_CaptureCallback(benchmark::State& state) {
  auto ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
  audio::CaptureState st(ring, 2, 44100);
  std::vector<float> in(kFrames * 2);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * static_cast<float>(std::sin(i * 0.03));
  std::vector<std::int16_t> bare(kFrames);
  std::vector<std::int16_t> chunk(audio::kCaptureChunkMaxSamples);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    audio::on_capture_data(st, in.data(), in.size());
    auto t1 = Clock::now();
    for (std::size_t t = 0; t < kFrames; ++t)
      bare[t] = static_cast<std::int16_t>((in[2 * t] * 32768.0f + in[2 * t + 1] * 32768.0f) / 2);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(bare.data());
    (void)ring->pop(chunk);
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    base += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["vs_copy"] = ours / base;
  state.counters["of_period"] = ours / static_cast<double>(state.iterations()) / kPeriodNs;
}
BENCHMARK(BM_CaptureCallback);

}  // namespace

BENCHMARK_MAIN();
