#pragma once
// The styled widgets every screen uses instead of ImGui's plain ones. Each
// allocates its own rectangle in the current window's layout, paints it with
// the palette and the current accent and, where it is interactive, returns
// what happened to it. The small pure functions below the widgets are the
// numbers the widgets paint with (radius, colours, layout), kept apart so
// they can be checked without a renderer.
//
// Thread contract: GUI thread, between ImGui's NewFrame and Render, inside a
// window.

#include <optional>
#include <string_view>

#include "imgui.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace theme {

struct Response {
  ImVec2 min, max;       // the allocated rectangle
  bool hovered = false;
  bool clicked = false;  // primary click (or keyboard activation)
  bool changed = false;  // toggle_row: the value flipped this frame
};

void accent_label(uictx::Context& ui, std::string_view text, bool danger = false);
void hint(uictx::Context& ui, std::string_view text);
void warning_label(uictx::Context& ui, std::string_view text);
// The title, registered under `item` when given (its text alone: the rule
// below it spans the whole window), and a separator.
void section_header(uictx::Context& ui, std::string_view title, std::string_view item = {});
void divider(uictx::Context& ui);
// A status dot takes a square of kStatusDotSide points.
inline constexpr float kStatusDotSide = 14;
void status_dot(uictx::Context& ui, Colour c);
// One character (one grapheme as UTF-8, an icon glyph for instance).
Response glyph_circle(uictx::Context& ui, float d, Colour c, std::string_view glyph);
void tag_pill(uictx::Context& ui, std::string_view text, Colour c);
// `icon` may be null (no picture yet): the pill keeps its layout.
void icon_pill(uictx::Context& ui, ImTextureID icon, std::string_view text, Colour c);
Response icon_chip(uictx::Context& ui, std::string_view glyph, std::string_view label, Colour c, bool clickable);
Response accent_button(uictx::Context& ui, std::string_view text);
Response menu_item(uictx::Context& ui, std::string_view glyph, std::string_view label, bool danger,
                   std::optional<std::string_view> hint = std::nullopt);
Response toggle_row(uictx::Context& ui, std::string_view label, bool& value);
void paint_speaking_glow(uictx::Context& ui, ImVec2 min, ImVec2 max, double t);
void wordmark(uictx::Context& ui, float size, bool glow);
// Moves the cursor so that the next item, `width` wide, sits in the middle
// of what is left of the line (left as it is when it does not fit).
void centre_next(float width);

// ---- the numbers ----

inline constexpr double kHoverAnimS = 0.09;
inline constexpr double kSwitchAnimS = 0.12;

// round(h / 2), clamped to 1 ... 127.
float pill_radius(float h);

struct FillOutline {
  Colour fill, outline;
};
FillOutline tag_pill_colours(Colour c);
FillOutline icon_pill_colours(Colour c);
// h: the hover animation (0 for a plain chip).
FillOutline icon_chip_colours(Colour c, float h);
// RAISED*(1-h) + HOVER*h; none at h = 0 (no fill is painted).
std::optional<Colour> menu_row_fill(float h);
// max(available, label + 44 + reserved hint); an empty hint reserves nothing.
float menu_row_width(float available, float label_w, std::optional<float> hint_w);

struct SwitchLook {
  Colour track;                   // HOVER*(1-t) + accent*t, truncated
  std::optional<Colour> outline;  // SWITCH_OFF while t < 0.5
  float knob_x = 0;               // knob centre from the track's left edge
};
SwitchLook switch_look(float t, Colour accent);

struct GlowLook {
  bool circles = false;  // a square (|w - h| < 0.5): rings; else rounded rectangles
  float pulse = 0;       // 0.55 ... 1.0
  Colour outer, inner;
};
GlowLook glow_look(float width, float height, double t);
// The glow is drawn in steps of kGlowStepS (eight a second, about six per
// pulse): the start of the step that holds UI time t.
inline constexpr double kGlowStepS = 0.125;
double glow_step_start(double t);

struct WordmarkLayout {
  float overlap = 0;      // -0.08 * s
  float second_x = 0;     // from the left edge
  float width = 0, height = 0;
  int glow_circles = 0;   // 5 with the glow flag, else 0
};
WordmarkLayout wordmark_layout(float s, float first_w, float second_w, float height, bool glow);
// Radius and colour of glow circle i (0 ... 4) of a wordmark of that height.
std::pair<float, Colour> wordmark_glow_circle(int i, float height, Colour accent);

}  // namespace theme
