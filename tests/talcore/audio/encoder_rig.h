/*
 * Builds a VoiceEncoder around links that the test also holds, so a test can change its inputs and
 * read its results without waiting on real time. Settings and flags go in through shared pointers,
 * and sound goes in through feed(), which moves the manual clock after each chunk. Voice packets
 * and speaking marks come out through channels that packets() and speaking() empty, while the
 * shared-sound channel is read directly from shared_rx.
 */
#pragma once
// A VoiceEncoder with every link in reach and clocks the test moves.

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "audio/encode/voice_encoder.h"
#include "runtime/clock.h"

namespace audio_test {

struct EncoderRig {
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<std::atomic<bool>> ptt_hotkey = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ptt_screen = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> speaking_resend = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<float>> mic_level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<float>> output_level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<audio::MemoBuffer> memo = std::make_shared<audio::MemoBuffer>();
  std::shared_ptr<audio::DiagnosticsOutbox> outbox = std::make_shared<audio::DiagnosticsOutbox>();
  audio::BroadcastAudioQueue broadcast;
  runtime::Receiver<audio::Packet> voice_rx, shared_rx;
  runtime::Receiver<std::uint8_t> speaking_rx;
  // Declared last, so it is destroyed first, while the queue and receivers above still exist.
  std::unique_ptr<audio::VoiceEncoder> enc;

  explicit EncoderRig(state::VoicePrefs p) : prefs(std::make_shared<state::SharedVoicePrefs>(std::move(p))) {
    auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
    voice_rx = std::move(vrx);
    shared_rx = std::move(srx);
    speaking_rx = std::move(krx);
    // Set before create(), so times the encoder reads while being built already come from this
    // moment.
    clock->set_wall(runtime::WallTime(std::chrono::milliseconds(1'700'000'000'000)));
    auto made = audio::VoiceEncoder::create(audio::EncoderLinks{vtx, stx, ktx, prefs, ptt_hotkey, ptt_screen,
                                                                speaking_resend, mic_level, output_level, broadcast,
                                                                memo, outbox, runtime::Clocks::manual(clock), nullptr});
    enc = std::move(*made);
  }

  // Feeds `samples` in 10 ms chunks, advancing the clocks.
  void feed(const std::vector<std::int16_t>& samples, std::size_t chunk = 480) {
    for (std::size_t i = 0; i < samples.size(); i += chunk) {
      // The last chunk may be shorter, yet the clock still moves a full 10 ms: 1000 samples go in
      // as 480, 480 and 40 and take 30 ms.
      const std::size_t n = std::min(chunk, samples.size() - i);
      enc->on_chunk(std::span(samples).subspan(i, n));
      advance(10);
    }
  }
  // Moves both clocks by `ms`.
  void advance(std::uint64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }
  std::uint64_t wall() const { return runtime::wall_ms(clock->wall()); }
  // Takes what is waiting, so a second call returns just the packets sent since the first.
  std::vector<audio::Packet> packets() {
    std::vector<audio::Packet> out;
    while (auto p = voice_rx.try_recv()) out.push_back(std::move(*p.value));
    return out;
  }
  std::vector<int> speaking() {
    std::vector<int> out;
    while (auto v = speaking_rx.try_recv()) out.push_back(*v.value);
    return out;
  }
};

// Only the switches a test names: every cleaning stage off by default.
inline state::VoicePrefs bare_prefs() {
  state::VoicePrefs p;
  p.noise_suppression = p.agc = p.high_pass = p.echo_suppression = false;
  p.voice_active = true;
  // Set here in full, so tests can rely on these numbers whatever the defaults are.
  p.vox_enabled = true;
  p.vox_threshold = 0.03f;
  p.vox_hangover_ms = 800;
  return p;
}

}  // namespace audio_test
