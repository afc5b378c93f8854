#pragma once
// Opus packets of a known signal for the mixer tests.

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/base/audio_constants.h"
#include "audio/playback/mixer.h"
#include "audio/base/opus_codec.h"

namespace audio_test {

// `count` 20 ms packets of a 440 Hz sine at amplitude 8000 (VOIP encoder,
// as the microphone's).
inline std::vector<std::vector<std::uint8_t>> sine_packets(std::size_t count) {
  auto enc = audio::OpusFrameEncoder::create(audio::OpusApplication::Voip);
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::int16_t> frame(audio::kFrameSamples);
  std::vector<std::uint8_t> buf(audio::kOpusMaxPacketBytes);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<std::int16_t>(
          8000 * std::sin(2 * std::numbers::pi * 440.0 * double(k * audio::kFrameSamples + i) / 48000.0));
    const int n = enc->encode(frame, buf);
    out.emplace_back(buf.begin(), buf.begin() + (n > 0 ? n : 0));
  }
  return out;
}

inline audio::ReceivedVoicePacket packet(std::uint64_t user, std::uint32_t seq, std::vector<std::uint8_t> opus,
                                         std::uint32_t send_ms, std::uint32_t recv_ms, bool shared = false) {
  audio::ReceivedVoicePacket p;
  p.opus = std::move(opus);
  p.user_id = user;
  p.seq = seq;
  p.send_ms = send_ms;
  p.recv_ms = recv_ms;
  p.shared = shared;
  return p;
}

}  // namespace audio_test
