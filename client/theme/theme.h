#pragma once
// Installing the look into a GUI context: the visuals derived from the
// palette and the current accent, the five text styles, the spacing and the
// fonts (the shared atlas that uictx::load_fonts builds already carries the
// UI faces in every size used here, the Phosphor icons and colour emoji).
//
// Thread contract: GUI thread only. The current accent is one process-wide
// value; each window's ImGui context gets the visuals applied to it.

#include <array>
#include <cstdint>

#include "imgui.h"
#include "theme/palette.h"
#include "uictx/context.h"

struct ImFont;

namespace theme {

struct Stroke {
  float width = 1.0f;
  Colour colour;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// One widget state: both fills (normal and weak) are the same colour here.
struct WidgetVisuals {
  Colour bg_fill;
  Colour weak_bg_fill;
  Stroke bg_stroke;  // border
  Stroke fg_stroke;  // text and strokes drawn on the widget
  float rounding = 6.0f;
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Visuals {
  Colour text;  // text colour override
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  Colour selection_fill;
  Stroke selection_stroke;
  Colour hyperlink;
  Colour faint_bg;
  Colour extreme_bg;
  Stroke window_stroke;
  float window_rounding = 10.0f;
  Colour window_fill;
  Colour panel_fill;
  friend bool operator==(const Visuals&, const Visuals&) = default;
};

// The visuals for an accent (pure; apply_visuals uses it with the current one).
Visuals build_visuals(Colour accent);
// The visuals last applied (those of the current accent).
const Visuals& visuals();

enum class TextStyle { Heading, Body, Button, Monospace, Small };
struct TextStyleDef {
  TextStyle style;
  float size;
  bool monospace;
};
inline constexpr std::array<TextStyleDef, 5> TEXT_STYLES{{
    {TextStyle::Heading, 22, false},
    {TextStyle::Body, 15, false},
    {TextStyle::Button, 15, false},
    {TextStyle::Monospace, 13, true},
    {TextStyle::Small, 13, false},
}};
float text_size(TextStyle s);

struct Spacing {
  float item_x = 8, item_y = 6;
  float button_padding_x = 12, button_padding_y = 8;
  float window_margin = 12;
  float menu_margin = 6;  // popups and menus push it as their window padding
};
inline constexpr Spacing SPACING{};

// Once, when the application object is built: fonts chosen, accent taken
// from ACCENTS[accent_idx] when the index is at most 7 (otherwise the current
// accent stays), dark visuals applied, text styles and spacing stored.
void install(uictx::Context& ctx, std::uint8_t accent_idx);
// Current accent = ACCENTS[index] (orange for an index above 7), visuals
// re-applied, a repaint of the current viewport requested.
void set_accent(uictx::Context& ctx, std::uint8_t index);
// Builds the visuals of the current accent and sets them in the context's
// style on top of ImGui's dark colours.
void apply_visuals(uictx::Context& ctx);

// Fonts of the current context's atlas: the nearest loaded size of the
// proportional (or strong, or monospace) face.
ImFont* font(float size, bool strong = false);
ImFont* mono_font(float size);
// DejaVu Sans Oblique (the chat's system lines); the regular face when it is missing.
ImFont* italic_font(float size);
ImFont* text_font(TextStyle s);

// ImGui's straight-alpha colour of a premultiplied one.
inline ImU32 im(Colour c) { return uictx::to_straight_u32(c); }
inline ImVec4 im4(Colour c) { return uictx::to_straight(c); }

}  // namespace theme
