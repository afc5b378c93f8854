// The real-time path allocates nothing: this executable replaces the global
// operator new and counts, per thread, the allocations made while a
// thread_local sink is set. The capture callback runs through the fake audio
// host on its own thread (the host's audio thread stands in), the encoder on
// another, chunk by chunk, for 100 chunks of 10 ms.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/base/capture_ring.h"
#include "audio/device_streams.h"
#include "audio/encode/voice_encoder.h"
#include "fake/fake_audio_host.h"

namespace {
thread_local std::atomic<std::uint64_t>* t_sink = nullptr;
}  // namespace

// The replaced operators are malloc and free underneath, so the pairing GCC
// flags across them is the right one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (t_sink) t_sink->fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using platform::Direction;
using platform::SampleFormat;

constexpr int kChunks = 100;
constexpr int kWarmUpChunks = 10;
constexpr std::size_t kDeviceFrames = 441;  // 10 ms at 44100 Hz

struct Counts {
  std::uint64_t callback = 0, encoder = 0, frames_sent = 0;
};

// Drives kChunks stereo float periods at 44100 Hz (downmix and resampling
// both run) through the host's callback and the encoder's chain.
// With a packet pool, a stand-in for the session takes every packet as it
// comes and gives its vector back, as the network side does once sealed.
Counts drive(state::VoicePrefs prefs_value, std::shared_ptr<audio::PacketPool> pool = nullptr) {
  auto host = std::make_shared<platform::fake::FakeAudioHost>();
  host->add_device({Direction::Capture, "mic", "Микрофон", false}, {2, 44100, SampleFormat::F32});
  host->set_default(Direction::Capture, "mic");
  auto prefs = std::make_shared<state::SharedVoicePrefs>(prefs_value);
  auto ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
  audio::StreamEnds ends{ring, std::make_shared<audio::SampleRing>(4800), std::make_shared<audio::SampleRing>(4800),
                         prefs, std::make_shared<std::atomic<bool>>(false)};
  auto streams = audio::build_streams(host.get(), std::nullopt, std::nullopt, ends);
  EXPECT_TRUE(streams.capture);

  auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
  auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
  audio::EncoderLinks links{vtx,
                            stx,
                            ktx,
                            prefs,
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<float>>(0.0f),
                            std::make_shared<std::atomic<float>>(0.0f),
                            audio::BroadcastAudioQueue{},
                            nullptr,
                            std::make_shared<audio::DiagnosticsOutbox>(),
                            runtime::Clocks::system(),
                            nullptr,
                            pool};
  auto enc = audio::VoiceEncoder::create(std::move(links));
  EXPECT_TRUE(enc.has_value());
  if (!enc || !streams.capture) return {};

  std::vector<std::vector<float>> periods(kChunks, std::vector<float>(kDeviceFrames * 2));
  for (int c = 0; c < kChunks; ++c)
    for (std::size_t i = 0; i < kDeviceFrames; ++i) {
      const double t = double(c * kDeviceFrames + i) / 44100.0;
      periods[c][2 * i] = periods[c][2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 300 * t));
    }

  std::atomic<int> processed{0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::atomic<std::uint64_t> handed_back{0};
  std::thread network;
  if (pool)
    network = std::thread([&, rx = std::move(vrx)]() mutable {
      for (;;) {
        auto r = rx.recv_for(100ms);
        if (r.state == runtime::RecvState::Closed) break;
        if (!r.value) {
          if (processed.load() >= kChunks || std::chrono::steady_clock::now() >= deadline) break;
          continue;
        }
        pool->give_back(std::move(*r.value));
        handed_back.fetch_add(1);
      }
    });
  std::atomic<std::uint64_t> callback_allocs{0}, encoder_allocs{0};

  std::thread encoder([&] {
    std::vector<std::int16_t> chunk(audio::kCaptureChunkMaxSamples);
    while (processed.load() < kChunks && std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t seen = ring->wake().seen();
      if (const auto n = ring->pop(chunk)) {
        if (processed.load() == kWarmUpChunks) t_sink = &encoder_allocs;
        (*enc)->on_chunk(std::span<const std::int16_t>(chunk.data(), *n));
        processed.fetch_add(1);
      } else {
        ring->wake().wait_for(seen, 50ms);
      }
    }
    t_sink = nullptr;
  });
  std::thread callback([&] {
    const std::string id = "mic";
    for (int c = 0; c < kChunks && std::chrono::steady_clock::now() < deadline; ++c) {
      t_sink = &callback_allocs;
      const bool ok = host->capture(id, periods[c].data(), periods[c].size());
      t_sink = nullptr;
      EXPECT_TRUE(ok);
      while (processed.load() <= c && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
  });
  callback.join();
  encoder.join();
  if (network.joinable()) network.join();
  EXPECT_EQ(processed.load(), kChunks);
  EXPECT_EQ(ring->take_dropped(), 0u);

  Counts out;
  out.callback = callback_allocs.load();
  out.encoder = encoder_allocs.load();
  out.frames_sent = handed_back.load();
  while (vrx.try_recv()) ++out.frames_sent;
  return out;
}

state::VoicePrefs full_chain() {
  state::VoicePrefs p;
  p.noise_suppression = p.agc = p.high_pass = p.echo_suppression = true;
  p.voice_active = true;
  p.vox_enabled = true;
  p.mic_gain = 2.0f;  // the gain stage runs too
  return p;
}

TEST(RealtimeAllocations, CaptureCallbackAndMutedEncoderAllocateNothing) {
  state::VoicePrefs p = full_chain();
  p.muted = true;  // the whole chain runs; the gate sends nothing
  const Counts c = drive(p);
  EXPECT_EQ(c.callback, 0u) << "the capture callback allocated";
  EXPECT_EQ(c.encoder, 0u) << "the encoder's chain allocated after warm-up";
  EXPECT_EQ(c.frames_sent, 0u);
}

TEST(RealtimeAllocations, TransmittingEncoderAllocatesOnlyThePacketsItHandsOver) {
  state::VoicePrefs p = full_chain();
  p.noise_suppression = false;  // the level rule opens the gate on the loud sine
  const Counts c = drive(p);
  EXPECT_EQ(c.callback, 0u) << "the capture callback allocated";
  // 100 chunks of 10 ms are 50 frames, 45 of them after warm-up: each owned
  // packet is one allocation, plus the channel's own storage now and then.
  EXPECT_GE(c.frames_sent, 45u);
  EXPECT_GE(c.encoder, 45u);
  EXPECT_LE(c.encoder, 2 * 45u) << "more than the packets handed over";
}

// With the session giving each sealed packet's vector back to the pool, the
// transmitting encoder allocates nothing per packet: what is left is the
// channel's own storage now and then.
TEST(RealtimeAllocations, TransmittingEncoderWithAPoolAllocatesNoPackets) {
  state::VoicePrefs p = full_chain();
  p.noise_suppression = false;
  auto pool = std::make_shared<audio::PacketPool>(audio::kVoicePacketPoolSlots, audio::kOpusMaxPacketBytes);
  const Counts c = drive(p, pool);
  EXPECT_EQ(c.callback, 0u) << "the capture callback allocated";
  EXPECT_GE(c.frames_sent, 45u);
  EXPECT_LE(c.encoder, 45u / 8) << "packets allocated on the encoder thread";
  EXPECT_GT(pool->available(), 0u) << "no vector came back";
}

// The playback callback for periods up to a second, at the engine's rate
// and at 44100 Hz: nothing is allocated, also past the 200 ms work buffer.
TEST(RealtimeAllocations, PlaybackCallbackAllocatesNothingForLongPeriods) {
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  for (std::uint32_t rate : {48000u, 44100u}) {
    audio::PlaybackState st(prefs, std::make_shared<audio::SampleRing>(60000), std::make_shared<audio::SampleRing>(4800), 2,
                            rate);
    std::vector<std::int16_t> voice(60000, 1000);
    st.playback_ring->push(voice);
    for (std::size_t frames : {480u, 9600u, 9601u, 24000u, 48000u}) {
      std::vector<float> out(frames * 2);
      std::atomic<std::uint64_t> allocs{0};
      t_sink = &allocs;
      audio::on_playback_data(st, out.data(), out.size());
      t_sink = nullptr;
      EXPECT_EQ(allocs.load(), 0u) << rate << " Hz, " << frames << " frames";
    }
  }
}

}  // namespace
