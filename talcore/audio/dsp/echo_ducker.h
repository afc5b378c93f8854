#pragma once
// Echo ducking (encoder thread): while the speakers play (the mixer's output
// level, i16 RMS scale) the microphone is turned down in proportion, so the
// far end does not hear itself; the gain drops at once and recovers 15 % of
// the distance per 10 ms block, never below 0.3.

#include <span>

namespace audio {

class EchoDucker {
 public:
  // Real-time, in place. `enabled` false leaves the block and the gain alone.
  void process(std::span<float> block, float output_level, bool enabled) noexcept;
  float gain() const noexcept { return gain_; }

 private:
  float gain_ = 1.0f;
};

}  // namespace audio
