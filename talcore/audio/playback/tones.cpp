/*
 * Renders a fading sine into a stack buffer and appends the samples written to the tone ring,
 * relying on the synthesis step to reject bad ids and volumes by returning 0.
 */
#include "audio/playback/tones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "audio/base/audio_constants.h"
#include "audio/base/sample_math.h"

namespace audio {
namespace {

struct Tone {
  float omega;  // 2*pi*f, rad/s
  std::size_t samples;
};

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr std::array<Tone, kToneCount> kTones{{
    {kTwoPi * 880.0f, 5760},
    {kTwoPi * 440.0f, 5760},
    {kTwoPi * 1320.0f, 4320},
}};
// Must be no smaller than the longest row of kTones, or play_tone would cut that tone short.
constexpr std::size_t kLongestTone = 5760;

}  // namespace

std::size_t synthesize_tone(std::uint8_t id, float volume, std::span<std::int16_t> out) noexcept {
  // The negated comparison also turns away a NaN volume, which `volume <= 0` would let through.
  if (id >= kToneCount || !(volume > 0.0f)) return 0;
  const Tone& t = kTones[id];
  const std::size_t n = std::min(t.samples, out.size());
  const float a = std::min(volume, 1.0f);
  const float len = static_cast<float>(t.samples);
  for (std::size_t j = 0; j < n; ++j) {
    const float fj = static_cast<float>(j);
    // Measured against the full tone, so a short `out` ends mid-fade; sample 2880 of 5760 gets
    // 0.5.
    const float envelope = std::clamp(1.0f - fj / len, 0.0f, 1.0f);
    const float s = std::sin(fj / static_cast<float>(kSampleRateHz) * t.omega) * a * envelope * 32767.0f;
    out[j] = to_i16(s);
  }
  return n;
}

void play_tone(SampleRing& tone_ring, std::uint8_t id, float volume) noexcept {
  std::array<std::int16_t, kLongestTone> buf{};
  const std::size_t n = synthesize_tone(id, volume, buf);
  if (n == 0) return;
  tone_ring.push_after_reset_above(kToneRingResetSamples, std::span(buf).first(n));
}

}  // namespace audio
