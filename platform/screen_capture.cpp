// The sending size of a captured picture, shared by both capture paths and
// their fakes so every picture comes out the same size for the same source.

#include <algorithm>
#include <cmath>

#include "screen_capture.h"

namespace platform {

std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_side) {
  const std::uint32_t larger = std::max(w, h);
  if (max_side != 0 && max_side < larger) {
    const float s = static_cast<float>(max_side) / static_cast<float>(larger);
    w = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(static_cast<float>(w) * s)), 1);
    h = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(static_cast<float>(h) * s)), 1);
  }
  // Whole macroblocks for the NV12 conversion and the encoder.
  w = std::max<std::uint32_t>(w / 16 * 16, 16);
  h = std::max<std::uint32_t>(h / 16 * 16, 16);
  return {w, h};
}

}  // namespace platform
