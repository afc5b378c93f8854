#pragma once
// Noise suppression on 480-sample blocks at 48000 Hz with speexdsp's
// preprocessor (encoder thread). Only its denoiser runs: its own AGC, its
// VAD decision and its dereverb are off, because gain control and gating
// are the capture chain's. Its speech probability (a percentage) becomes
// the block's voice probability p in [0, 1].

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "audio/base/audio_constants.h"

struct SpeexPreprocessState_;

namespace audio {

class NoiseSuppressor {
 public:
  static tl::expected<NoiseSuppressor, std::string> create();
  NoiseSuppressor(NoiseSuppressor&&) noexcept = default;
  NoiseSuppressor& operator=(NoiseSuppressor&&) noexcept = default;

  // Real-time: denoises one 480-sample block in place (floats on the i16
  // scale, clamped to i16 for the library) and returns p in [0, 1].
  float process(std::span<float> block) noexcept;

  // The library's settings as this wrapper left them (for tests).
  struct Settings {
    bool denoise, agc, vad, dereverb;
  };
  Settings settings() const noexcept;

 private:
  struct Free {
    void operator()(SpeexPreprocessState_* s) const noexcept;
  };
  explicit NoiseSuppressor(SpeexPreprocessState_* s) : st_(s) {}
  std::unique_ptr<SpeexPreprocessState_, Free> st_;
  std::int16_t scratch_[kBlockSamples] = {};
};

}  // namespace audio
