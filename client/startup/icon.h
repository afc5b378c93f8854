#pragma once
// The program's icon, embedded in the executable as a 512 × 512 PNG (8-bit
// RGB): decoded to RGBA for the window, and scaled to 32 × 32 with the
// triangle filter for the tray.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace startup {

struct IconPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

std::span<const std::uint8_t> embedded_icon_png();
// Nothing when the bytes do not decode.
std::optional<IconPixels> decode_icon(std::span<const std::uint8_t> png);
IconPixels scale_icon(const IconPixels& icon, std::uint32_t side);

}  // namespace startup
