/*
 * Draws the themed widgets in immediate mode: text is measured with lay_out(), a rectangle is
 * reserved with allocate(), and the parts are painted at offsets from that rectangle. Measuring
 * usually comes first because the rectangle's size depends on the text. Colours, radii and offsets
 * that need no ImGui state come from the pure functions in the middle. Hover and switch positions
 * live in the ImGui window's state storage under the item's id; animate() moves them and asks for
 * another frame until they settle. Plain labels and the accent button go through ImGui's own items
 * instead.
 */
#include "theme/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>

#include "imgui_internal.h"
#include "theme/theme.h"
#include "uictx/item_registry.h"

namespace theme {

namespace {

using uictx::Context;

// A text measured once and painted later. `s` is a view, so its characters must outlive the
// paint_text() call; `dim` stays 0 x 0 when there is no font.
struct Text {
  ImFont* font = nullptr;
  float size = 0;
  std::string_view s;
  ImVec2 dim;
};

// A `wrap` of 0 means no wrapping. A text measured with a wrap width has to be painted with the
// same one, or its lines break elsewhere than `dim` accounts for.
Text lay_out(std::string_view s, float size, bool strong = false, float wrap = 0.0f) {
  Text t{font(size, strong), size, s, {}};
  if (t.font) t.dim = t.font->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size());
  return t;
}

void paint_text(ImDrawList* dl, const Text& t, ImVec2 pos, Colour c, float wrap = 0.0f) {
  if (!t.font || t.s.empty()) return;
  // Centring often gives fractional positions; flooring them keeps the glyphs from being blurred.
  dl->AddText(t.font, t.size, ImVec2(std::floor(pos.x), std::floor(pos.y)), im(c), t.s.data(), t.s.data() + t.s.size(),
              wrap);
}

// Extra space before the next item, on top of the usual item spacing (no
// item of its own, so no second spacing).
void space(float points) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorPos.y += points;
  // Moving the cursor alone does not grow the content size: without this, a gap at the end of a
  // window would be missing from its scroll range.
  w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

// A label at `size` points: ImGui lays it out with the font of that size.
void label(std::string_view s, float size, Colour c, bool strong) {
  ImFont* f = font(size, strong);
  ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, im4(c));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Allocates w x h in the layout. Hover-only items get no id (they cannot be
// clicked or focused); sensing ones get the id of `id_text`.
struct Alloc {
  ImRect bb;
  ImGuiID id = 0;
  bool visible = false;
  bool hovered = false;
  bool pressed = false;
};

Alloc allocate(ImVec2 size, std::string_view id_text = {}, bool sense = false) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  Alloc a;
  // Taken before ItemSize() below, which moves the cursor past the item.
  a.bb = ImRect(w->DC.CursorPos, ImVec2(w->DC.CursorPos.x + size.x, w->DC.CursorPos.y + size.y));
  if (sense) a.id = w->GetID(id_text.data(), id_text.data() + id_text.size());
  ImGui::ItemSize(size);
  // False for a clipped rectangle. Callers then skip painting, but the space is already taken, so
  // the layout does not shift while scrolling.
  a.visible = ImGui::ItemAdd(a.bb, a.id);
  if (sense) {
    bool held = false;
    a.pressed = ImGui::ButtonBehavior(a.bb, a.id, &a.hovered, &held);
    if (a.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else {
    // With no id there is no ButtonBehavior() to ask, so hover is a rectangle test; the window
    // test keeps an item covered by another window from counting.
    a.hovered = ImGui::IsMouseHoveringRect(a.bb.Min, a.bb.Max) && ImGui::IsWindowHovered();
  }
  return a;
}

// The toolkit keeps a per-id value easing toward the target over `duration`
// seconds; while it moves the viewport keeps repainting.
float animate(Context& ui, ImGuiID id, bool target, double duration) {
  ImGuiStorage* st = ImGui::GetStateStorage();
  // Seeding the hash with the item's id gives the value a key of its own, apart from anything
  // stored under the id itself.
  const ImGuiID key = ImHashStr("tal-anim", 0, id);
  // An id seen for the first time starts at its target, so a switch that is already on appears on
  // instead of sliding there.
  float* v = st->GetFloatRef(key, target ? 1.0f : 0.0f);
  const float goal = target ? 1.0f : 0.0f;
  if (*v != goal) {
    // A 0.02 s frame with a 0.09 s duration moves the value by about 0.22, so a full change takes
    // five frames. The min and max below make the last step land exactly on 0 or 1; the != tests
    // depend on that, or repaints would be requested without end.
    const float step = static_cast<float>(ImGui::GetIO().DeltaTime / duration);
    *v = goal > *v ? std::min(goal, *v + step) : std::max(goal, *v - step);
    if (*v != goal) ui.repaint().request_repaint(ui.repaint().current());
  }
  return *v;
}

// Mixes channel by channel and drops the fraction: halfway between 10 and 15 is 12, not 13. The
// result is opaque whatever alpha the inputs have.
Colour lerp_truncated(Colour a, Colour b, float t) {
  auto l = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::clamp(x * (1.0 - t) + y * static_cast<double>(t), 0.0, 255.0));
  };
  return Colour{l(a.r, b.r), l(a.g, b.g), l(a.b, b.b), 255};
}

// Content larger than the rectangle gets a negative offset and overhangs both sides equally.
ImVec2 centred(const ImRect& bb, ImVec2 dim) {
  return ImVec2(bb.Min.x + (bb.GetWidth() - dim.x) * 0.5f, bb.Min.y + (bb.GetHeight() - dim.y) * 0.5f);
}

void pill(ImDrawList* dl, const ImRect& bb, FillOutline fo) {
  // A pill 18 high gets radius 9. The outline is inset by half a unit, so its radius drops to 8.5
  // to follow the same curve.
  const float r = pill_radius(bb.GetHeight());
  dl->AddRectFilled(bb.Min, bb.Max, im(fo.fill), r);
  // The outline lies inside the rectangle.
  dl->AddRect(ImVec2(bb.Min.x + 0.5f, bb.Min.y + 0.5f), ImVec2(bb.Max.x - 0.5f, bb.Max.y - 0.5f), im(fo.outline),
              std::max(0.0f, r - 0.5f), 0, 1.0f);
}

}  // namespace

// ---- the numbers ----

float pill_radius(float h) { return std::clamp(std::round(h / 2.0f), 1.0f, 127.0f); }

FillOutline tag_pill_colours(Colour c) { return {fade(c, 0.16f), fade(c, 0.55f)}; }
FillOutline icon_pill_colours(Colour c) { return {mix(Palette::BG, c, 0.18f), c}; }
// Hover strengthens both: as h goes from 0 to 1 the fill's factor rises from 0.14 to 0.26 and the
// outline's from 0.5 to 0.8.
FillOutline icon_chip_colours(Colour c, float h) { return {fade(c, 0.14f + 0.12f * h), fade(c, 0.5f + 0.3f * h)}; }

std::optional<Colour> menu_row_fill(float h) {
  if (h <= 0) return std::nullopt;
  return lerp_truncated(Palette::RAISED, Palette::HOVER, h);
}

float menu_row_width(float available, float label_w, std::optional<float> hint_w) {
  // With 150 available, a label of 100 and a hint of 30, the row is 100 + 44 + 44 = 188: it
  // outgrows the column rather than let the texts collide. menu_item() starts the label at 32 and
  // ends the hint 10 from the right, which leaves 16 between them.
  const float reserved = hint_w ? *hint_w + 14.0f : 0.0f;
  return std::max(available, label_w + 44.0f + reserved);
}

SwitchLook switch_look(float t, Colour accent_c) {
  SwitchLook s;
  s.track = lerp_truncated(Palette::HOVER, accent_c, t);
  if (t < 0.5f) s.outline = Palette::SWITCH_OFF;
  // Runs from 9 to 25 on the 34 wide track that toggle_row() paints, so the knob rests 9 from
  // either end.
  s.knob_x = 9.0f + 16.0f * t;
  return s;
}

// For t = 0.3 this is floor(2.4) * 0.125 = 0.25.
double glow_step_start(double t) { return std::floor(t / kGlowStepS) * kGlowStepS; }

GlowLook glow_look(float width, float height, double t) {
  GlowLook g;
  g.circles = std::abs(width - height) < 0.5f;
  // A sine of 1.4 cycles a second, shifted to 0 ... 1 and then squeezed into the pulse's range. At
  // t = 0 the sine is 0 and the pulse 0.775, which gives the outer colour a factor of 0.3505 and
  // the inner one 0.91.
  g.pulse = static_cast<float>((std::sin(2.0 * std::numbers::pi * 1.4 * t) * 0.5 + 0.5) * 0.45 + 0.55);
  g.outer = fade(Palette::ONLINE, 0.18f + 0.22f * g.pulse);
  g.inner = fade(Palette::ONLINE, 0.6f + 0.4f * g.pulse);
  return g;
}

WordmarkLayout wordmark_layout(float s, float first_w, float second_w, float height, bool glow) {
  WordmarkLayout l;
  // Negative, so the second word is pulled back over the first. With s = 50 and words 90 and 80
  // wide, the second starts at 86 and the whole is 166 wide, not 170.
  l.overlap = -0.08f * s;
  l.second_x = first_w + l.overlap;
  l.width = first_w + l.overlap + second_w;
  l.height = height;
  l.glow_circles = glow ? 5 : 0;
  return l;
}

std::pair<float, Colour> wordmark_glow_circle(int i, float height, Colour accent_c) {
  // Circle 0 has a radius of 0.45 heights and a factor of 0.13, circle 4 has 1.65 and 0.034.
  // Stacked on one centre they add up to a glow that thins outwards. The max() matters from i = 6
  // on, where the factor would turn negative.
  return {(0.45f + 0.3f * static_cast<float>(i)) * height, fade(accent_c, std::max(0.13f - 0.024f * i, 0.0f))};
}

// ---- the widgets ----

void accent_label(Context&, std::string_view text, bool danger) {
  space(4);
  label(text, 13, danger ? Palette::DANGER : accent(), true);
  space(1);
}

// Hints and warnings wrap at the column's edge: in a narrow panel they
// would otherwise run on past it, cut off.
void hint(Context&, std::string_view text) {
  space(1);
  ImGui::PushTextWrapPos(0.0f);
  label(text, 11, Palette::MUTED, false);
  ImGui::PopTextWrapPos();
  space(4);
}

void warning_label(Context&, std::string_view text) {
  space(1);
  const std::string s = "⚠ " + std::string(text);
  ImGui::PushTextWrapPos(0.0f);
  label(s, 11, Palette::WARN, false);
  ImGui::PopTextWrapPos();
  space(4);
}

void section_header(Context& ui, std::string_view title, std::string_view item) {
  space(4);
  label(title, 13, accent(), true);
  // Has to come before Separator(), while the title is still the latest item.
  if (!item.empty()) uictx::register_item(ui, std::string(item));
  ImGui::Separator();
}

void centre_next(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 300 left and a width of 100 the cursor moves right by 100. Call this directly before the
  // item, since another item in between would use up the position.
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

void divider(Context&) {
  space(4);
  const float w = ImGui::GetContentRegionAvail().x;
  Alloc a = allocate(ImVec2(w, 1));
  if (a.visible) ImGui::GetWindowDrawList()->AddRectFilled(a.bb.Min, a.bb.Max, im(Palette::HOVER));
  space(4);
}

void status_dot(Context&, Colour c) {
  Alloc a = allocate(ImVec2(kStatusDotSide, kStatusDotSide));
  if (a.visible) ImGui::GetWindowDrawList()->AddCircleFilled(a.bb.GetCenter(), 5.0f, im(c));
}

Response glyph_circle(Context&, float d, Colour c, std::string_view glyph) {
  Alloc a = allocate(ImVec2(d, d));
  if (a.visible) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(a.bb.GetCenter(), d / 2.0f, im(c), 0);
    // Measured this late because the circle's size depends on `d` alone; a clipped circle skips
    // the font work.
    const Text t = lay_out(glyph, 0.46f * d);
    paint_text(dl, t, centred(a.bb, t.dim), Palette::PANEL);
  }
  return Response{a.bb.Min, a.bb.Max, a.hovered, false, false};
}

void tag_pill(Context&, std::string_view text, Colour c) {
  const Text t = lay_out(text, 11);
  // Padding of 7 at either side and 3 above and below the text.
  Alloc a = allocate(ImVec2(t.dim.x + 14, t.dim.y + 6));
  if (!a.visible) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  pill(dl, a.bb, tag_pill_colours(c));
  paint_text(dl, t, centred(a.bb, t.dim), c);
}

void icon_pill(Context&, ImTextureID icon, std::string_view text, Colour c) {
  const Text t = lay_out(text, 11);
  // The 28 is 6 before the icon, 12 for the icon, 4 up to the text at 22, and 6 after it. A text
  // 30 wide and 11 high gives a pill of 58 x 18, because the icon sets the least height.
  Alloc a = allocate(ImVec2(t.dim.x + 28, std::max(t.dim.y, 12.0f) + 6));
  if (!a.visible) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  pill(dl, a.bb, icon_pill_colours(c));
  const float iy = a.bb.Min.y + (a.bb.GetHeight() - 12.0f) * 0.5f;
  if (icon) dl->AddImage(icon, ImVec2(a.bb.Min.x + 6, iy), ImVec2(a.bb.Min.x + 18, iy + 12));
  if (!text.empty()) paint_text(dl, t, ImVec2(a.bb.Min.x + 22, a.bb.Min.y + (a.bb.GetHeight() - t.dim.y) * 0.5f), c);
}

Response icon_chip(Context& ui, std::string_view glyph, std::string_view label_text, Colour c, bool clickable) {
  const Text g = lay_out(glyph, 12);
  const Text l = lay_out(label_text, 11);
  const ImVec2 size(8 + g.dim.x + 5 + l.dim.x + 8, std::max(g.dim.y, l.dim.y) + 6);
  // Two clickable chips with the same glyph and label in one id scope would share clicks and hover
  // state, so the caller must separate them with PushID(). A changed label makes a new id, whose
  // animation starts afresh.
  const std::string id = std::string("chip:") + std::string(glyph) + std::string(label_text);
  Alloc a = allocate(size, id, clickable);
  // A plain chip never animates.
  const float h = clickable ? animate(ui, a.id, a.hovered, kHoverAnimS) : 0.0f;
  if (a.visible) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    pill(dl, a.bb, icon_chip_colours(c, h));
    const float cy = a.bb.GetCenter().y;
    paint_text(dl, g, ImVec2(a.bb.Min.x + 8, cy - g.dim.y * 0.5f), c);
    paint_text(dl, l, ImVec2(a.bb.Min.x + 8 + g.dim.x + 5, cy - l.dim.y * 0.5f), c);
  }
  return Response{a.bb.Min, a.bb.Max, a.hovered, a.pressed, false};
}

Response accent_button(Context&, std::string_view text) {
  const Colour a = accent();
  ImGui::PushStyleColor(ImGuiCol_Button, im4(a));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im4(lighten(a)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, im4(mix(Palette::BG, a, 0.68f)));
  ImGui::PushStyleColor(ImGuiCol_Text, im4(Palette::PANEL));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0f);
  ImGui::PushFont(font(text_size(TextStyle::Button), true));
  // ImGui::Button() needs a terminated string, which a view does not promise. The text is also the
  // button's id.
  const std::string s(text);
  const bool clicked = ImGui::Button(s.c_str(), ImVec2(0, 36));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopFont();
  // These counts must match the pushes above, or the style leaks into later widgets.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return Response{ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), hovered, clicked, false};
}

Response menu_item(Context& ui, std::string_view glyph, std::string_view label_text, bool danger,
                   std::optional<std::string_view> hint_text) {
  const Colour icon_c = danger ? Palette::DANGER : accent();
  const Colour label_c = danger ? Palette::DANGER : Palette::TEXT;
  const Text l = lay_out(label_text, 15);
  std::optional<Text> h;
  if (hint_text && !hint_text->empty()) h = lay_out(*hint_text, 13);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = menu_row_width(avail, l.dim.x, h ? std::optional<float>(h->dim.x) : std::nullopt);
  // Built from the label alone, so the glyph, the hint or the danger colour can change without
  // restarting the hover animation.
  const std::string id = std::string("menu:") + std::string(label_text);
  Alloc a = allocate(ImVec2(w, 30), id, true);
  const float t = animate(ui, a.id, a.hovered, kHoverAnimS);
  if (a.visible) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (auto fill = menu_row_fill(t)) dl->AddRectFilled(a.bb.Min, a.bb.Max, im(*fill), 10.0f);
    const float cy = a.bb.GetCenter().y;
    const Text g = lay_out(glyph, 16);
    // Centred on x = 20 whatever the glyph's width, so the labels of successive rows line up.
    paint_text(dl, g, ImVec2(a.bb.Min.x + 20 - g.dim.x * 0.5f, cy - g.dim.y * 0.5f), icon_c);
    paint_text(dl, l, ImVec2(a.bb.Min.x + 32, cy - l.dim.y * 0.5f), label_c);
    if (h) paint_text(dl, *h, ImVec2(a.bb.Max.x - 10 - h->dim.x, cy - h->dim.y * 0.5f), Palette::MUTED);
  }
  return Response{a.bb.Min, a.bb.Max, a.hovered, a.pressed, false};
}

Response toggle_row(Context& ui, std::string_view label_text, bool& value) {
  const float row_w = ImGui::GetContentRegionAvail().x;
  // The 50 is the 34 wide switch and a gap of 16. The floor of 40 matters in a very narrow row: a
  // wrap width of zero or less would turn wrapping off.
  const float wrap = std::max(row_w - 50.0f, 40.0f);
  const Text l = lay_out(label_text, 15, false, wrap);
  // The switch is 18 high, so the row is at least 26; a label that wraps to more lines makes it
  // taller.
  const float row_h = std::max(l.dim.y, 18.0f) + 8.0f;
  const std::string id = std::string("toggle:") + std::string(label_text);
  Alloc a = allocate(ImVec2(row_w, row_h), id, true);
  Response r{a.bb.Min, a.bb.Max, a.hovered, a.pressed, false};
  if (a.pressed) {
    // Flipped before animate() reads it, so the switch starts to move in the frame of the click. A
    // value changed by the caller slides too, because the target is the value, not the click.
    value = !value;
    r.changed = true;
  }
  const float t = animate(ui, a.id, value, kSwitchAnimS);
  if (a.visible) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = a.bb.GetCenter().y;
    paint_text(dl, l, ImVec2(a.bb.Min.x, cy - l.dim.y * 0.5f), Palette::TEXT, wrap);
    const SwitchLook s = switch_look(t, accent());
    const ImVec2 tmin(a.bb.Max.x - 34, cy - 9), tmax(a.bb.Max.x, cy + 9);
    dl->AddRectFilled(tmin, tmax, im(s.track), 9.0f);
    if (s.outline) dl->AddRect(tmin, tmax, im(*s.outline), 9.0f, 0, 1.0f);
    dl->AddCircleFilled(ImVec2(tmin.x + s.knob_x, cy), 6.5f, im(Palette::TEXT));
  }
  return r;
}

void paint_speaking_glow(Context& ui, ImVec2 min, ImVec2 max, double t) {
  // The pulse moves in visible steps, a few a second: the next frame is
  // asked for when the next step is due, not at the frame rate.
  const double step = glow_step_start(t);
  // At t = 0.3 the step began at 0.25, so the next frame is due in 0.075 s. The request precedes
  // the visibility test, so a glow out of view keeps its schedule.
  ui.repaint().request_repaint_after(ui.repaint().current(), step + kGlowStepS - t);
  if (!ImGui::IsRectVisible(min, max)) return;
  const float w = max.x - min.x, h = max.y - min.y;
  // Given the step's start, not t, so that extra frames within one step paint the same glow.
  const GlowLook g = glow_look(w, h, step);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (g.circles) {
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    // Strokes are centred on their radius: the outer ring covers 2 to 5 beyond the edge and the
    // inner one 0.5 to 2.5. They lie outside the given rectangle and take no layout space.
    dl->AddCircle(c, w / 2 + 3.5f, im(g.outer), 0, 3.0f);
    dl->AddCircle(c, w / 2 + 1.5f, im(g.inner), 0, 2.0f);
  } else {
    dl->AddRect(ImVec2(min.x - 3.5f, min.y - 3.5f), ImVec2(max.x + 3.5f, max.y + 3.5f), im(g.outer), 9.0f, 0, 3.0f);
    dl->AddRect(ImVec2(min.x - 1.5f, min.y - 1.5f), ImVec2(max.x + 1.5f, max.y + 1.5f), im(g.inner), 9.0f, 0, 2.0f);
  }
}

void wordmark(Context&, float s, bool glow) {
  const Text first = lay_out("ЛАД", s, true);
  const Text second = lay_out("АКС", s, true);
  const float height = std::max(first.dim.y, second.dim.y);
  const WordmarkLayout lay = wordmark_layout(s, first.dim.x, second.dim.x, height, glow);
  Alloc a = allocate(ImVec2(lay.width, lay.height));
  if (!a.visible) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Colour acc = accent();
  if (lay.glow_circles > 0) {
    // The glow is centred on the second word and painted before both words so that it lies behind
    // them. Its larger circles reach past the allocated rectangle.
    const ImVec2 c(a.bb.Min.x + lay.second_x + second.dim.x * 0.5f, a.bb.GetCenter().y);
    for (int i = 0; i < lay.glow_circles; ++i) {
      const auto [r, col] = wordmark_glow_circle(i, height, acc);
      dl->AddCircleFilled(c, r, im(col), 0);
    }
  }
  paint_text(dl, first, a.bb.Min, Palette::TEXT);
  paint_text(dl, second, ImVec2(a.bb.Min.x + lay.second_x, a.bb.Min.y), acc);
}

}  // namespace theme
