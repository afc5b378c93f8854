/*
 * Derives a gain from the microphone and speaker levels and scales the block by it.
 */
#include "audio/dsp/echo_ducker.h"

#include <algorithm>
#include <cmath>

#include "audio/base/audio_constants.h"
#include "audio/base/sample_math.h"

namespace audio {

void EchoDucker::process(std::span<float> block, float out, bool enabled) noexcept {
  if (!enabled) return;
  float target = 1.0f;
  if (out >= kDuckMinOutputLevel) {
    const float rms = std::sqrt(mean_square(block));
    // Microphone RMS 1000 against output 500 gives 1000 / 2001, about 0.5.
    target = std::max(rms / (rms + 2.0f * out + 1.0f), kDuckFloor);
  }
  if (target < gain_) gain_ = target;
  else gain_ += (target - gain_) * kDuckRecovery;
  for (float& x : block) x *= gain_;
}

}  // namespace audio
