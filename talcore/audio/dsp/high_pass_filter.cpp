/*
 * Filters blocks in place, carrying the last input and output between calls.
 */
#include "audio/dsp/high_pass_filter.h"

namespace audio {

void HighPassFilter::process(std::span<float> block, bool enabled) noexcept {
  if (enabled) {
    if (!was_on_) x1_ = y1_ = 0.0f;
    for (float& x : block) {
      const float y = kHighPassCoefficient * (y1_ + x - x1_);
      // Save the input before the in-place write below replaces it.
      x1_ = x;
      y1_ = y;
      x = y;
    }
  }
  was_on_ = enabled;
}

}  // namespace audio
