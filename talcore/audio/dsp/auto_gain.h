#pragma once
// Automatic gain control on 20 ms frames (encoder thread). Aims at an RMS of
// 0.12 of full scale within gains 0.3..8: the gain falls fast (half the
// distance per frame) so a shout is tamed at once, and rises slowly (2 % of
// the distance per frame, only while the previous frame was voice) so
// background noise between words is not pumped up. Below level 0.005 the
// gain holds.

#include <span>

namespace audio {

class AutoGain {
 public:
  // Real-time, in place; samples clamped to the i16 range. `enabled` false
  // leaves the frame alone. The gain restarts at 1.0 when switched back on.
  void process(std::span<float> frame, bool last_voice, bool enabled) noexcept;
  float gain() const noexcept { return gain_; }

 private:
  float gain_ = 1.0f;
  bool was_on_ = false;
};

}  // namespace audio
