/*
 * Steers one gain toward a target level, frame by frame, and applies it with clamping.
 */
#include "audio/dsp/auto_gain.h"

#include <algorithm>
#include <cmath>

#include "audio/base/audio_constants.h"
#include "audio/base/sample_math.h"

namespace audio {

void AutoGain::process(std::span<float> frame, bool last_voice, bool enabled) noexcept {
  if (enabled) {
    if (!was_on_) gain_ = 1.0f;
    const float level = std::sqrt(mean_square(frame)) / 32768.0f;
    if (level > kAgcMinLevel) {
      // A frame at level 0.24 gives target 0.12 / 0.24 = 0.5, so a gain of 1.0 falls to 0.75.
      const float target = std::clamp(kAgcTargetRms / level, kAgcMinGain, kAgcMaxGain);
      const float step = target < gain_ ? kAgcFallStep : (last_voice ? kAgcRiseStep : 0.0f);
      gain_ += (target - gain_) * step;
    }
    for (float& x : frame) x = std::clamp(x * gain_, -32768.0f, 32767.0f);
  }
  was_on_ = enabled;
}

}  // namespace audio
