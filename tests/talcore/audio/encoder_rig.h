#pragma once
// A VoiceEncoder with every link in reach and clocks the test moves.

#include <atomic>
#include <memory>
#include <vector>

#include "audio/voice_encoder.h"

namespace audio_test {

struct EncoderRig {
  std::uint64_t mono = 0;
  std::uint64_t wall = 1'700'000'000'000;
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<bool>> ptt_hotkey = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ptt_screen = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> speaking_resend = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<float>> mic_level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<float>> output_level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<audio::MemoBuffer> memo = std::make_shared<audio::MemoBuffer>();
  std::shared_ptr<audio::DiagnosticsOutbox> outbox = std::make_shared<audio::DiagnosticsOutbox>();
  audio::BroadcastAudioQueue broadcast;
  audio::Receiver<audio::Packet> voice_rx, shared_rx;
  audio::Receiver<std::uint8_t> speaking_rx;
  std::unique_ptr<audio::VoiceEncoder> enc;

  explicit EncoderRig(state::VoicePrefs p) : prefs(std::make_shared<state::SharedVoicePrefs>(std::move(p))) {
    auto [vtx, vrx] = audio::make_channel<audio::Packet>();
    auto [stx, srx] = audio::make_channel<audio::Packet>();
    auto [ktx, krx] = audio::make_channel<std::uint8_t>();
    voice_rx = std::move(vrx);
    shared_rx = std::move(srx);
    speaking_rx = std::move(krx);
    audio::EngineClock clock{[this] { return mono; }, [this] { return wall; }};
    auto made = audio::VoiceEncoder::create(audio::EncoderLinks{vtx, stx, ktx, prefs, ptt_hotkey, ptt_screen,
                                                                speaking_resend, mic_level, output_level, broadcast,
                                                                memo, outbox, clock, nullptr});
    enc = std::move(*made);
  }

  // Feeds `samples` in 10 ms chunks, advancing the clocks.
  void feed(const std::vector<std::int16_t>& samples, std::size_t chunk = 480) {
    for (std::size_t i = 0; i < samples.size(); i += chunk) {
      const std::size_t n = std::min(chunk, samples.size() - i);
      enc->on_chunk(std::span(samples).subspan(i, n));
      mono += 10;
      wall += 10;
    }
  }
  std::vector<audio::Packet> packets() {
    std::vector<audio::Packet> out;
    audio::Packet p;
    while (voice_rx.try_recv(p) == audio::RecvStatus::Item) out.push_back(std::move(p));
    return out;
  }
  std::vector<int> speaking() {
    std::vector<int> out;
    std::uint8_t v;
    while (speaking_rx.try_recv(v) == audio::RecvStatus::Item) out.push_back(v);
    return out;
  }
};

// Only the switches a test names: every cleaning stage off by default.
inline state::VoicePrefs bare_prefs() {
  state::VoicePrefs p;
  p.noise_suppression = p.agc = p.high_pass = p.echo_suppression = false;
  p.voice_active = true;
  p.vox_enabled = true;
  p.vox_threshold = 0.03f;
  p.vox_hangover_ms = 800;
  return p;
}

}  // namespace audio_test
