#pragma once
// First-order high-pass at 80 Hz on 10 ms blocks (encoder thread). Its
// memory survives across blocks and is cleared only when the filter is
// switched back on, so a toggle does not click with stale state.

#include <span>

#include "audio/base/audio_constants.h"

namespace audio {

class HighPassFilter {
 public:
  // Real-time: in place, y = a * (y1 + x - x1). `enabled` false leaves the
  // block alone.
  void process(std::span<float> block, bool enabled) noexcept;

 private:
  float x1_ = 0.0f, y1_ = 0.0f;
  bool was_on_ = false;
};

}  // namespace audio
