#pragma once
// The transmission decision of one 20 ms frame: pure functions of the
// frame's voice evidence and one copy of the voice settings.
//
//   case                                     transmit          hang
//   muted                                    no                0
//   off air, no voice                        no                0
//   off air, voice                           no (stamp time)   0
//   on air, voice activation                 hang != 0 after   hang_frames on voice, else hang-1 (>= 0)
//   on air, push-to-talk                     key or screen     unchanged
//
// Rows are tried in order, so mute wins over everything.

#include <cstdint>

namespace audio {

// Voice when the suppressor gave a probability (p >= 0) and noise
// suppression is on: p > 0.6; otherwise the frame RMS above the threshold.
bool frame_is_voice(bool noise_suppression, float p, float mic_level, float vox_threshold) noexcept;

// The larger of the frame's two block probabilities (-1 for a missing one);
// a NaN first entry is ignored.
float frame_probability(float first, float second) noexcept;

struct GateInput {
  bool voice = false;
  bool muted = false;
  bool voice_active = false;
  bool vox_enabled = false;
  bool ptt = false;  // push-to-talk key or on-screen control held
  std::uint32_t hang_frames = 1;
};

struct GateDecision {
  bool transmit = false;
  std::uint32_t hang = 0;
  bool stamp_voice_off_air = false;  // store the wall time as spoke_off_air_ms
};

GateDecision decide_transmit(const GateInput& in, std::uint32_t hang) noexcept;

}  // namespace audio
