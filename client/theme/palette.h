#pragma once
// The client's one look: the fixed dark palette, the eight accents and the
// colour arithmetic every screen derives its shades with. Colours are
// premultiplied 8-bit RGBA (uictx::Rgba8); every palette colour is opaque.

#include <array>
#include <cstdint>
#include <string_view>

#include "uictx/colour.h"

namespace theme {

using Colour = uictx::Rgba8;

constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Colour{r, g, b, 255}; }
constexpr Colour from_hex(std::uint32_t rrggbb) {
  return rgb(static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
             static_cast<std::uint8_t>(rrggbb));
}

struct Palette {
  static constexpr Colour BG = rgb(11, 13, 18);          // deepest background; base of accent mixes
  static constexpr Colour PANEL = rgb(17, 19, 24);       // side panels; dark text on accent fills
  static constexpr Colour RAISED = rgb(25, 28, 35);      // windows; non-interactive widgets
  static constexpr Colour HOVER = rgb(35, 39, 48);       // inactive widgets; dividers; switch track off
  static constexpr Colour BORDER = rgb(59, 63, 71);      // border of inactive and open widgets
  static constexpr Colour TEXT = rgb(238, 241, 246);     // all text; foreground strokes; switch knob
  static constexpr Colour MUTED = rgb(161, 169, 184);    // hints and secondary labels
  static constexpr Colour WARN = rgb(184, 168, 106);     // warning lines
  static constexpr Colour DANGER = rgb(255, 77, 94);     // destructive actions
  static constexpr Colour ONLINE = rgb(59, 240, 140);    // speaking glow, online dot
  static constexpr Colour SWITCH_OFF = rgb(71, 75, 83);  // switch outline in its off half
};

struct Accent {
  std::string_view name;  // Russian display name
  std::uint32_t rgb;      // 0xRRGGBB
};

// The index is what the settings store (accent_idx) and what the channel
// theme maps to; the same colours mark users (index & 7), whatever the
// current accent.
inline constexpr std::array<Accent, 8> ACCENTS{{
    {"Оранжевый", 0xF2A900},
    {"Зелёный", 0x46C46E},
    {"Бирюза", 0x22C1C4},
    {"Синий", 0x60A5FA},
    {"Фиолет", 0xA78BFA},
    {"Розовый", 0xF05BA6},
    {"Янтарь", 0xF59E0B},
    {"Красный", 0xF87171},
}};

inline constexpr std::uint32_t kDefaultAccent = 0xF2A900;

// The colour of ACCENTS[index & 7].
constexpr Colour accent_colour(std::uint32_t index) { return from_hex(ACCENTS[index & 7].rgb); }

// The current accent, opaque. Read while drawing; written only by install
// and set_accent (GUI thread).
Colour accent();
// 0xRRGGBB of the current accent.
std::uint32_t accent_rgb();

// Per RGB channel base*(1-t) + c*t, clamped and truncated; alpha 255.
Colour mix(Colour base, Colour c, float t);
// Each RGB channel + 34, capped at 255; alpha 255.
Colour lighten(Colour c);
// Every channel, alpha included, times f, rounded: the same premultiplied
// colour at opacity f.
Colour fade(Colour c, float f);

}  // namespace theme
