// The voice engine's per-frame cost, each against a bare libopus baseline
// on the same audio, measured in the same iterations:
//   BM_CaptureChainFrame  the whole capture chain plus encoding of one 20 ms
//                         frame (gain, high-pass, ducking, noise suppression,
//                         AGC, gate, opus_encode); counter "vs_opus_encode" =
//                         chain time / opus_encode time.
//   BM_Mix32Senders       32 senders' packets decoded, jitter-tracked and
//                         mixed into one 20 ms frame; counter
//                         "vs_32_opus_decode" = mixer time / 32 x opus_decode.
//   BM_SendPathFrame      the whole send path of one 20 ms frame: two 10 ms
//                         capture callbacks through the fake audio host
//                         (stereo float at 44100 Hz: downmix, resampling,
//                         the capture ring), the encoder chain and Opus,
//                         then the session's sealing (ChaCha20-Poly1305)
//                         and media packet encoding of the datagram;
//                         counter "vs_opus_encode" = path time /
//                         opus_encode time on the same frame.
// All also report "of_realtime" = time per frame / 20 ms.

#include <benchmark/benchmark.h>

#include <opus.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/base/capture_ring.h"
#include "audio/device_streams.h"
#include "audio/playback/mixer.h"
#include "audio/encode/voice_encoder.h"
#include "audio/base/wire_clock.h"
#include "crypto/media.h"
#include "fake/fake_audio_host.h"
#include "messages/codec.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFrame = audio::kFrameSamples;

// Ten seconds of a voice-like signal: a gliding 120-220 Hz pulse train
// through two formant-ish resonances, syllables of 200 ms, over noise.
std::vector<std::int16_t> voice_like(std::size_t frames) {
  std::vector<std::int16_t> s(frames * kFrame);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 300);
  double phase = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / 48000;
    const double f0 = 170 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += f0 / 48000;
    const double pulse = phase >= 1 ? (phase -= 1, 1.0) : 0.0;
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.5 * t);
    // Two resonators at ~700 Hz and ~1200 Hz.
    const double r = 0.97;
    const double a1 = 2 * r * std::cos(2 * std::numbers::pi * 700 / 48000), b1 = 2 * r * std::cos(2 * std::numbers::pi * 1200 / 48000);
    const double y = pulse * 4000 * env + a1 * y1 - r * r * y2;
    y2 = y1, y1 = y;
    const double z = y + b1 * z1 - r * r * z2;
    z2 = z1, z1 = z;
    s[i] = static_cast<std::int16_t>(std::clamp(z * 0.05 + noise(rng), -32768.0, 32767.0));
  }
  return s;
}

// An encoder with every stage on that sends every frame (push-to-talk held),
// and the receiver of its voice packets.
struct SendingEncoder {
  std::unique_ptr<audio::VoiceEncoder> enc;
  runtime::Receiver<audio::Packet> voice_rx;
};

SendingEncoder sending_encoder(std::shared_ptr<state::SharedVoicePrefs> prefs) {
  auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
  auto ptt = std::make_shared<std::atomic<bool>>(true);  // every frame is sent
  auto made = audio::VoiceEncoder::create(audio::EncoderLinks{
      vtx, stx, ktx, std::move(prefs), ptt, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<float>>(0.0f), audio::BroadcastAudioQueue{},
      nullptr, std::make_shared<audio::DiagnosticsOutbox>(), runtime::Clocks::system(), nullptr});
  return {std::move(*made), std::move(vrx)};
}

void BM_CaptureChainFrame(benchmark::State& state) {
  static const auto audio_in = voice_like(500);
  state::VoicePrefs p;  // every stage on
  p.voice_active = true;
  p.vox_enabled = false;
  auto prefs = std::make_shared<state::SharedVoicePrefs>(p);
  auto sending = sending_encoder(prefs);
  sending.voice_rx.reset();  // packets are made and dropped, as with a session that is gone
  auto& enc = *sending.enc;
  auto base = audio::OpusFrameEncoder::create(audio::OpusApplication::Voip);
  std::vector<std::uint8_t> out(audio::kOpusMaxPacketBytes);

  double chain_s = 0, opus_s = 0;
  std::size_t frame = 0;
  for (auto _ : state) {
    const auto f = std::span(audio_in).subspan((frame++ % 500) * kFrame, kFrame);
    auto t0 = Clock::now();
    enc.on_chunk(f.first(480));
    enc.on_chunk(f.subspan(480));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(base->encode(f, out));
    auto t2 = Clock::now();
    chain_s += std::chrono::duration<double>(t1 - t0).count();
    opus_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["vs_opus_encode"] = opus_s > 0 ? chain_s / opus_s : 0;
  state.counters["of_realtime"] = chain_s / double(state.iterations()) / 0.020;
}

void BM_SendPathFrame(benchmark::State& state) {
  static const auto audio_in = voice_like(500);
  constexpr std::size_t kDeviceFrames = 441;  // 10 ms at 44100 Hz
  // The device's view of the same audio: stereo float at 44100 Hz, one
  // period per 10 ms.
  static const auto device_in = [] {
    const auto at48 = audio::resample_linear(audio_in, 48000, 44100);
    std::vector<float> out(at48.size() * 2);
    for (std::size_t i = 0; i < at48.size(); ++i) out[2 * i] = out[2 * i + 1] = static_cast<float>(at48[i]) / 32768.0f;
    return out;
  }();
  const std::size_t periods = device_in.size() / (2 * kDeviceFrames);

  platform::fake::FakeAudioHost host;
  host.add_device({platform::Direction::Capture, "mic", "Микрофон", false}, {2, 44100, platform::SampleFormat::F32});
  host.set_default(platform::Direction::Capture, "mic");
  state::VoicePrefs p;
  p.voice_active = true;
  p.vox_enabled = false;
  auto prefs = std::make_shared<state::SharedVoicePrefs>(p);
  auto ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
  audio::StreamEnds ends{ring, std::make_shared<audio::SampleRing>(4800), std::make_shared<audio::SampleRing>(4800),
                         prefs, std::make_shared<std::atomic<bool>>(false)};
  auto streams = audio::build_streams(&host, std::nullopt, std::nullopt, ends);
  auto sending = sending_encoder(prefs);
  auto& enc = *sending.enc;
  auto& vrx = sending.voice_rx;
  auto base = audio::OpusFrameEncoder::create(audio::OpusApplication::Voip);
  std::vector<std::uint8_t> out(audio::kOpusMaxPacketBytes);
  std::vector<std::int16_t> chunk(audio::kCaptureChunkMaxSamples);
  crypto::Bytes32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string mic = "mic";

  double path_s = 0, opus_s = 0;
  std::size_t frame = 0, sent = 0;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    const std::size_t k = frame++ % (periods / 2);
    auto t0 = Clock::now();
    for (std::size_t h = 0; h < 2; ++h) {
      host.capture(mic, device_in.data() + (2 * k + h) * 2 * kDeviceFrames, 2 * kDeviceFrames);
      while (const auto n = ring->pop(chunk)) enc.on_chunk(std::span<const std::int16_t>(chunk.data(), *n));
    }
    while (auto got = vrx.try_recv()) {
      ++seq;
      auto sealed = crypto::seal_voice(key, 4242, seq, *got.value);
      if (!sealed) continue;
      messages::MediaPacket media = messages::VoicePacket{4242, 7, seq, std::move(*sealed), audio::now_ms()};
      auto datagram = messages::encode_media_packet(media);
      benchmark::DoNotOptimize(datagram);
      ++sent;
    }
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(base->encode(std::span(audio_in).subspan((k % 500) * kFrame, kFrame), out));
    auto t2 = Clock::now();
    path_s += std::chrono::duration<double>(t1 - t0).count();
    opus_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["vs_opus_encode"] = opus_s > 0 ? path_s / opus_s : 0;
  state.counters["of_realtime"] = path_s / double(state.iterations()) / 0.020;
  state.counters["datagrams_per_frame"] = double(sent) / double(state.iterations());
}

void BM_Mix32Senders(benchmark::State& state) {
  constexpr int kSenders = 32;
  static const auto audio_in = voice_like(200);
  // Each sender's packets: the same speech-like audio, offset per sender.
  static const auto packets = [] {
    std::vector<std::vector<std::vector<std::uint8_t>>> all(kSenders);
    std::vector<std::uint8_t> buf(audio::kOpusMaxPacketBytes);
    for (int s = 0; s < kSenders; ++s) {
      auto e = audio::OpusFrameEncoder::create(audio::OpusApplication::Voip);
      for (std::size_t k = 0; k < 200; ++k) {
        const int n = e->encode(std::span(audio_in).subspan(((k + s * 7) % 200) * kFrame, kFrame), buf);
        all[s].emplace_back(buf.begin(), buf.begin() + n);
      }
    }
    return all;
  }();
  auto ring = std::make_shared<audio::SampleRing>(audio::kPlaybackRingSamples);
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  audio::VoiceDelayBreakdown delay;
  std::atomic<bool> stalled{false};
  audio::Mixer mixer({ring, prefs, std::make_shared<std::atomic<float>>(0.0f),
                      std::make_shared<audio::DiagnosticsOutbox>(), &delay, &stalled, nullptr},
                     0);
  std::vector<OpusDecoder*> decoders(kSenders);
  for (auto& d : decoders) d = opus_decoder_create(48000, 1, nullptr);
  std::vector<std::int16_t> pcm(kFrame), drain(kFrame);

  std::vector<audio::ReceivedVoicePacket> batch(kSenders);
  std::uint64_t now = 0;
  std::uint32_t seq = 0;
  auto make_batch = [&] {
    ++seq;
    for (int s = 0; s < kSenders; ++s) {
      auto& p = batch[s];
      p.opus = packets[s][seq % 200];
      p.user_id = 100 + s;
      p.seq = seq;
      p.send_ms = seq * 20;
      p.recv_ms = audio::clock32(now);
    }
  };
  auto pass = [&] {
    mixer.begin_pass(now);
    for (auto& p : batch) mixer.on_packet(p, now);
    mixer.end_pass(now);
    (void)ring->try_pop(drain);
  };
  for (int warm = 0; warm < 10; ++warm) {  // every stream buffered and playing
    now += 20;
    make_batch();
    pass();
  }
  double mix_s = 0, dec_s = 0;
  for (auto _ : state) {
    now += 20;
    make_batch();
    auto t0 = Clock::now();
    pass();
    auto t1 = Clock::now();
    for (int s = 0; s < kSenders; ++s)
      benchmark::DoNotOptimize(opus_decode(decoders[s], batch[s].opus.data(), int(batch[s].opus.size()), pcm.data(),
                                           int(kFrame), 0));
    auto t2 = Clock::now();
    mix_s += std::chrono::duration<double>(t1 - t0).count();
    dec_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  for (auto d : decoders) opus_decoder_destroy(d);
  if (mixer.totals().output == 0) state.SkipWithError("nothing was mixed");
  state.counters["vs_32_opus_decode"] = dec_s > 0 ? mix_s / dec_s : 0;
  state.counters["of_realtime"] = mix_s / double(state.iterations()) / 0.020;
}

}  // namespace

BENCHMARK(BM_CaptureChainFrame)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SendPathFrame)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_Mix32Senders)->UseManualTime()->MinTime(2.0);
BENCHMARK_MAIN();
