/*
 * Judges whether a frame is voice, then combines that with the settings and the previous hang
 * count; the caller passes the returned hang into the next call.
 */
#include "audio/dsp/voice_gate.h"

#include <cmath>

#include "audio/base/audio_constants.h"

namespace audio {

bool frame_is_voice(bool noise_suppression, float p, float mic_level, float vox_threshold) noexcept {
  // A NaN p also fails p >= 0 and falls back to the level test.
  if (noise_suppression && p >= 0.0f) return p > kVoiceProbabilityThreshold;
  return mic_level > vox_threshold;
}

float frame_probability(float first, float second) noexcept {
  if (std::isnan(first)) return second;
  if (std::isnan(second)) return first;
  return first > second ? first : second;
}

GateDecision decide_transmit(const GateInput& in, std::uint32_t hang) noexcept {
  if (in.muted) return {false, 0, false};
  if (!in.voice_active) return {false, 0, in.voice};
  if (in.vox_enabled) {
    // With hang_frames 3, one voice frame gives 3, then silence gives 2, 1, 0: three frames
    // transmit.
    const std::uint32_t next = in.voice ? in.hang_frames : (hang > 0 ? hang - 1 : 0);
    return {next != 0, next, false};
  }
  return {in.ptt, hang, false};
}

}  // namespace audio
