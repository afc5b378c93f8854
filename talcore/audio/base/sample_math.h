#pragma once
// Small sample helpers shared by the stages. Real-time safe.

#include <cmath>
#include <cstdint>
#include <span>

namespace audio {

// Clamp to the i16 range and truncate toward zero; NaN gives 0.
inline std::int16_t to_i16(float x) noexcept {
  if (!(x == x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(x);
}

inline std::int16_t clamp_i16(std::int32_t x) noexcept {
  return static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

// Mean square of a float block (single precision sum, as the block chain
// computes it).
inline float mean_square(std::span<const float> x) noexcept {
  float sum = 0.0f;
  for (float v : x) sum += v * v;
  return x.empty() ? 0.0f : sum / static_cast<float>(x.size());
}

// RMS of i16 samples on the full-scale-1.0 scale, in double precision.
inline double rms_full_scale(std::span<const std::int16_t> s) noexcept {
  double sum = 0.0;
  for (std::int16_t v : s) {
    const double f = v / 32768.0;
    sum += f * f;
  }
  return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
}

}  // namespace audio
