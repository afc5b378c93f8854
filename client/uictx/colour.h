#pragma once
// Colours: the screens work with premultiplied 8-bit RGBA; ImGui draws
// straight alpha. The conversion happens once, here, at the boundary.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imgui.h"

namespace uictx {

// Four 8-bit channels, colour channels already multiplied by alpha.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Straight-alpha ImGui colour of a premultiplied one. A fully transparent
// colour has no recoverable hue and becomes transparent black; a channel
// above its alpha (not a valid premultiplied value) is clamped to 1.
inline ImVec4 to_straight(Rgba8 c) {
  if (c.a == 0) return ImVec4(0, 0, 0, 0);
  const float a = c.a / 255.0f;
  auto un = [&](std::uint8_t v) { return std::min(1.0f, (v / 255.0f) / a); };
  return ImVec4(un(c.r), un(c.g), un(c.b), a);
}

inline ImU32 to_straight_u32(Rgba8 c) { return ImGui::ColorConvertFloat4ToU32(to_straight(c)); }

// Premultiplied colour from straight 8-bit channels, rounded to nearest.
inline Rgba8 premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  auto m = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * a / 255.0)); };
  return Rgba8{m(r), m(g), m(b), a};
}

// Normalised floats (0..1) of a premultiplied colour, for glClearColor and
// other consumers that expect premultiplied values.
struct Rgba32f {
  float r = 0, g = 0, b = 0, a = 0;
};
inline Rgba32f normalised(Rgba8 c) { return Rgba32f{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

}  // namespace uictx
