/*
 * Keeps the process-wide accent and the visuals derived from it, and writes them into an ImGui
 * context's style. A change flows one way: install or set_accent stores the accent, apply_visuals
 * rebuilds the visuals from it and copies them into the style. The accent must therefore be stored
 * before apply_visuals runs. The font lookups read the atlas of whichever context is current.
 */
#include "theme/theme.h"

#include <algorithm>
#include <cmath>

#include "uictx/fonts.h"

namespace theme {

namespace {

// The accent is read by every widget many times per frame: one plain value,
// GUI thread only.
std::uint32_t g_accent = kDefaultAccent;
// Built from the default accent at start-up, so visuals() already gives a complete look before
// install has run.
Visuals g_visuals = build_visuals(from_hex(kDefaultAccent));

// The clamp must come first: converting a double outside the target's range to an 8-bit integer is
// undefined.
std::uint8_t to_channel(double v) {
  // Clamp, then truncate toward zero.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

Colour accent() { return from_hex(g_accent); }
std::uint32_t accent_rgb() { return g_accent; }

// t itself is not limited, only the result. BG with the default accent at 0.2 gives red 11*0.8 +
// 242*0.2 = 57.2, so 57, and in all (57, 44, 14).
Colour mix(Colour base, Colour c, float t) {
  const double tt = t;
  auto m = [&](std::uint8_t a, std::uint8_t b) { return to_channel(a * (1.0 - tt) + b * tt); };
  return Colour{m(base.r, c.r), m(base.g, c.g), m(base.b, c.b), 255};
}

// Capping at 221 before adding keeps the sum at 255 or below, so it can't wrap: 242 gives 255, 169
// gives 203, 0 gives 34.
Colour lighten(Colour c) {
  auto l = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min<int>(v, 221) + 34); };
  return Colour{l(c.r), l(c.g), l(c.b), 255};
}

// Adding 0.5 turns to_channel's truncation into rounding. The default accent at 0.22 becomes (53,
// 37, 0, 56).
Colour fade(Colour c, float f) {
  const double ff = f;
  auto s = [&](std::uint8_t v) { return to_channel(v * ff + 0.5); };
  return Colour{s(c.r), s(c.g), s(c.b), s(c.a)};
}

// The braces fill WidgetVisuals by position: fill, weak fill, border, foreground stroke, rounding.
// Reordering those fields would silently swap colours.
Visuals build_visuals(Colour a) {
  Visuals v;
  v.text = Palette::TEXT;
  const Stroke text_stroke{1.0f, Palette::TEXT};
  v.noninteractive = {Palette::RAISED, Palette::RAISED, {1.0f, fade(a, 0.22f)}, text_stroke, 6};
  v.inactive = {Palette::HOVER, Palette::HOVER, {1.0f, Palette::BORDER}, text_stroke, 6};
  const Colour hover_fill = mix(Palette::BG, a, 0.2f);
  v.hovered = {hover_fill, hover_fill, {1.5f, a}, {1.0f, lighten(a)}, 6};
  v.active = {a, a, {1.0f, lighten(a)}, text_stroke, 6};
  v.open = {Palette::HOVER, Palette::HOVER, {1.0f, Palette::BORDER}, text_stroke, 6};
  v.selection_fill = hover_fill;
  v.selection_stroke = {1.0f, lighten(a)};
  v.hyperlink = a;
  v.faint_bg = Palette::HOVER;
  v.extreme_bg = Palette::BG;
  v.window_stroke = {1.0f, fade(a, 0.35f)};
  v.window_rounding = 10;
  v.window_fill = Palette::RAISED;
  v.panel_fill = Palette::PANEL;
  return v;
}

// The reference stays valid, but apply_visuals overwrites the object behind it; copy it to compare
// old with new.
const Visuals& visuals() { return g_visuals; }

float text_size(TextStyle s) {
  for (const auto& d : TEXT_STYLES)
    if (d.style == s) return d.size;
  return 15;
}

// make_current precedes GetStyle, which returns the current context's style. StyleColorsDark
// resets the whole colour table, so it must run before the assignments. Only this context is
// updated; any other needs its own call.
void apply_visuals(uictx::Context& ctx) {
  g_visuals = build_visuals(accent());
  const Visuals& v = g_visuals;
  ctx.make_current();
  ImGuiStyle& st = ImGui::GetStyle();
  // ImGui's dark colours for everything the look does not name.
  ImGui::StyleColorsDark(&st);
  ImVec4* c = st.Colors;
  c[ImGuiCol_Text] = im4(v.text);
  c[ImGuiCol_WindowBg] = im4(v.window_fill);
  c[ImGuiCol_PopupBg] = im4(v.window_fill);
  c[ImGuiCol_Border] = im4(v.window_stroke.colour);
  // Text fields and lists lie on the extreme background.
  c[ImGuiCol_FrameBg] = im4(v.extreme_bg);
  c[ImGuiCol_FrameBgHovered] = im4(v.hovered.bg_fill);
  c[ImGuiCol_FrameBgActive] = im4(v.open.bg_fill);
  c[ImGuiCol_Button] = im4(v.inactive.bg_fill);
  c[ImGuiCol_ButtonHovered] = im4(v.hovered.bg_fill);
  c[ImGuiCol_ButtonActive] = im4(v.active.bg_fill);
  c[ImGuiCol_Header] = im4(v.selection_fill);
  c[ImGuiCol_HeaderHovered] = im4(v.hovered.bg_fill);
  c[ImGuiCol_HeaderActive] = im4(v.active.bg_fill);
  // Separators take the non-interactive border: a faint accent line.
  c[ImGuiCol_Separator] = im4(v.noninteractive.bg_stroke.colour);
  c[ImGuiCol_SeparatorHovered] = im4(v.hovered.bg_stroke.colour);
  c[ImGuiCol_SeparatorActive] = im4(v.active.bg_fill);
  c[ImGuiCol_CheckMark] = im4(v.inactive.fg_stroke.colour);
  c[ImGuiCol_SliderGrab] = im4(v.active.bg_fill);
  c[ImGuiCol_SliderGrabActive] = im4(v.active.bg_stroke.colour);
  c[ImGuiCol_TextSelectedBg] = im4(v.selection_fill);
  c[ImGuiCol_NavHighlight] = im4(v.hovered.bg_stroke.colour);
  st.FrameRounding = v.inactive.rounding;
  st.GrabRounding = v.inactive.rounding;
  st.WindowRounding = v.window_rounding;
  st.WindowBorderSize = v.window_stroke.width;
}

// Needs a current ImGui context, and returns null when that context has no atlas.
ImFont* font(float size, bool strong) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas ? uictx::find_font(*atlas, strong ? uictx::FontFace::Strong : uictx::FontFace::Regular, size) : nullptr;
}

ImFont* italic_font(float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas ? uictx::find_font(*atlas, uictx::FontFace::Italic, size) : nullptr;
}

ImFont* mono_font(float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas ? uictx::find_font(*atlas, uictx::FontFace::Mono, size) : nullptr;
}

ImFont* text_font(TextStyle s) {
  for (const auto& d : TEXT_STYLES)
    if (d.style == s) return d.monospace ? mono_font(d.size) : font(d.size);
  return font(15);
}

// The context is made current before text_font, which looks in its atlas. The spacing set at the
// end survives later accent changes, because apply_visuals doesn't touch those fields.
void install(uictx::Context& ctx, std::uint8_t accent_idx) {
  ctx.make_current();
  // The fonts are in the shared atlas (uictx::load_fonts); body text is the
  // default font of the context.
  if (ImFont* body = text_font(TextStyle::Body)) ImGui::GetIO().FontDefault = body;
  if (accent_idx <= 7) g_accent = ACCENTS[accent_idx].rgb;
  apply_visuals(ctx);
  ImGuiStyle& st = ImGui::GetStyle();
  st.ItemSpacing = ImVec2(SPACING.item_x, SPACING.item_y);
  st.FramePadding = ImVec2(SPACING.button_padding_x, SPACING.button_padding_y);
  st.WindowPadding = ImVec2(SPACING.window_margin, SPACING.window_margin);
}

// Unlike install, an index above 7 resets the accent: 8 gives kDefaultAccent here, while install
// would keep the present one.
void set_accent(uictx::Context& ctx, std::uint8_t index) {
  g_accent = index <= 7 ? ACCENTS[index].rgb : kDefaultAccent;
  apply_visuals(ctx);
  ctx.repaint().request_repaint(ctx.repaint().current());
}

}  // namespace theme
