// The crop dialog's geometry, its cut and its state changes: pure but for
// open() (decode and upload) and the hosting step.

#include "avatarcrop/avatarcrop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "files/png_codec.h"
#include "files/resize.h"
#include "textures/avatar/avatar.h"
#include "uictx/texture.h"

namespace avatarcrop {

// Computes the zoom by multiplying, so one scroll has the same relative effect at each level: zoom
// 2 with a scroll of 100 gives 2 × 1.15 = 2.3. The clamp runs even for a zero scroll and turns a
// factor below zero, from a very large backward scroll, into the minimum.
float zoom_after_wheel(float zoom, float scroll) {
  if (scroll != 0) zoom *= 1.0f + kWheelRate * scroll;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

// Takes the larger of the two ratios, so the shorter side fills the square and the longer one
// overhangs: 640 × 480 gives max(0.5, 0.667), shown as about 427 × 320 points. Both sizes must be
// non-zero; apply, decide_crop and apply_gestures test that before they call down to here.
float cover_scale(std::uint32_t width, std::uint32_t height, float zoom) {
  return std::max(kSquare / static_cast<float>(width), kSquare / static_cast<float>(height)) * zoom;
}

uictx::Vec2 clamp_offset(uictx::Vec2 offset, std::uint32_t width, std::uint32_t height, float zoom) {
  const float k = cover_scale(width, height, zoom);
  // The slack is half the shown size less half the square. For 640 × 480 at zoom 1 that is 213.3 -
  // 160 = 53.3 points sideways and 0 vertically. The max with 0 matters because rounding could
  // give a tiny negative limit, and std::clamp needs its low bound not above its high one.
  const float mx = std::max(0.0f, static_cast<float>(width) * k / 2 - kRadius);
  const float my = std::max(0.0f, static_cast<float>(height) * k / 2 - kRadius);
  return {std::clamp(offset.x, -mx, mx), std::clamp(offset.y, -my, my)};
}

Rect photo_rect(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom) {
  const float k = cover_scale(width, height, zoom);
  const float dw = static_cast<float>(width) * k, dh = static_cast<float>(height) * k;
  // The offset moves the photo's centre away from the square's centre, so half the shown size is
  // taken off to reach the corner. 640 × 480 at zoom 1 and offset 0 starts at about (-53.3, 0).
  return {kRadius + offset.x - dw / 2, kRadius + offset.y - dh / 2, dw, dh};
}

std::vector<FanVertex> circle_fan(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom) {
  const Rect r = photo_rect(width, height, offset, zoom);
  // Texture coordinates come from the same rectangle as the dimmed copy, so a point of the circle
  // shows the very pixel that lies under it in that copy.
  auto vertex = [&](float x, float y) { return FanVertex{{x, y}, {(x - r.left) / r.width, (y - r.top) / r.height}}; };
  std::vector<FanVertex> fan;
  fan.reserve(kFanSegments + 2);
  fan.push_back(vertex(kRadius, kRadius));
  // The loop includes j = 72, whose point falls on that of j = 0 again. This closes the circle, so
  // whoever draws the fan needs no index that wraps round.
  for (int j = 0; j <= kFanSegments; ++j) {
    const double a = static_cast<double>(j) / kFanSegments * 2 * std::numbers::pi;
    fan.push_back(vertex(kRadius + kRadius * static_cast<float>(std::cos(a)), kRadius + kRadius * static_cast<float>(std::sin(a))));
  }
  return fan;
}

namespace {

// Halves away from zero, negative to 0, saturating at the top.
std::uint32_t to_pixels(double v) {
  const double r = std::round(v);
  // Written as a negated comparison so that NaN also ends as 0.
  if (!(r > 0)) return 0;
  // Converting a double beyond the integer's range is undefined, so the limit is tested before the
  // cast.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::optional<Cut> cut_rect(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom) {
  const Rect r = photo_rect(width, height, offset, zoom);
  if (!(r.width >= 1) || !(r.height >= 1)) return std::nullopt;  // NaN too (an empty picture)
  // Photo pixels per point on screen. For 640 × 480 at zoom 1 and offset 0 both are 1.5, so the
  // cut starts at x = 53.3 × 1.5 = 80, y = 0 and measures 480 × 480.
  const double sx = static_cast<double>(width) / r.width, sy = static_cast<double>(height) / r.height;
  Cut c;
  c.x = to_pixels(std::max(0.0, (0.0 - r.left) * sx));
  c.y = to_pixels(std::max(0.0, (0.0 - r.top) * sy));
  const std::uint32_t w = to_pixels(kSquare * sx), h = to_pixels(kSquare * sy);
  // Start and size are rounded separately and could together pass the edge by a pixel, so the size
  // is limited to the room left. The test before each subtraction keeps the unsigned value from
  // wrapping, and the minimum of 1 below keeps the cut from being empty.
  const std::uint32_t room_x = width > c.x ? width - c.x : 0, room_y = height > c.y ? height - c.y : 0;
  c.w = std::max<std::uint32_t>(1, std::min(room_x, w));
  c.h = std::max<std::uint32_t>(1, std::min(room_y, h));
  return c;
}

// Needs a picture with at least one pixel, since width - 1 and height - 1 would wrap at zero;
// apply checks this first.
files::Image cut_and_scale(const files::Image& rgba, const Cut& cut) {
  // The cut stays inside the picture even for a start at its very edge.
  const std::uint32_t x = std::min(cut.x, rgba.width - 1), y = std::min(cut.y, rgba.height - 1);
  const std::uint32_t w = std::min(cut.w, rgba.width - x), h = std::min(cut.h, rgba.height - y);
  const std::size_t ch = rgba.channels();
  files::Image part{w, h, rgba.layout, std::vector<std::uint8_t>(std::size_t{w} * h * ch)};
  for (std::uint32_t row = 0; row < h; ++row) {
    // The row offset is computed in size_t so that large pictures do not overflow 32-bit
    // arithmetic.
    const auto* from = rgba.pixels.data() + ((std::size_t{y} + row) * rgba.width + x) * ch;
    std::copy(from, from + std::size_t{w} * ch, part.pixels.data() + std::size_t{row} * w * ch);
  }
  return files::resize_lanczos3(part, kOutSide, kOutSide);
}

std::optional<CropResult> apply(const CropState& state) {
  const auto& p = state.picture;
  if (p.width == 0 || p.height == 0) return std::nullopt;
  const auto cut = cut_rect(p.width, p.height, state.offset, state.zoom);
  if (!cut) return std::nullopt;
  auto png = files::encode_png(cut_and_scale(p, *cut));
  if (!png) return std::nullopt;
  return CropResult{std::move(*png), state.source_path + ".png"};
}

std::optional<CropState> open(uictx::Context& ctx, std::span<const std::uint8_t> bytes, std::string source_path) {
  auto picture = avatar::decode_image(bytes);  // RGBA
  if (!picture) return std::nullopt;
  if (!ctx.shared().textures) return std::nullopt;
  // The upload reads the pixels, so it has to come before the picture is moved into the state
  // below.
  auto texture = ctx.shared().textures->upload("avatar_crop", picture->pixels, static_cast<int>(picture->width),
                                               static_cast<int>(picture->height));
  if (!texture) return std::nullopt;
  CropState s;
  s.texture = std::move(texture);
  s.picture = std::move(*picture);
  s.source_path = std::move(source_path);
  return s;
}

CropView decide_crop(const CropState& state) {
  CropView v;
  v.texture = state.texture;
  v.zoom = state.zoom;
  const auto& p = state.picture;
  // An empty picture leaves the fan empty, which paint_square takes as the sign to draw no photo.
  if (p.width > 0 && p.height > 0) {
    v.photo = photo_rect(p.width, p.height, state.offset, state.zoom);
    v.fan = circle_fan(p.width, p.height, state.offset, state.zoom);
  }
  return v;
}

bool apply_gestures(CropState& state, const CropIntents& in) {
  const auto before_offset = state.offset;
  const float before_zoom = state.zoom;
  const auto& p = state.picture;
  if (p.width == 0 || p.height == 0) return false;
  // The wheel comes before the clamp, so the dragged offset is limited by the slack of the new
  // zoom.
  state.zoom = zoom_after_wheel(state.zoom, in.wheel);
  state.offset.x += in.drag.x;
  state.offset.y += in.drag.y;
  state.offset = clamp_offset(state.offset, p.width, p.height, state.zoom);
  if (in.zoom) {
    // The slider's value replaces the wheel's, and the offset is clamped again because a smaller
    // zoom has less slack: with 640 × 480, a sideways offset of 200 is allowed at zoom 2 but
    // becomes 53.3 at zoom 1.
    state.zoom = std::clamp(*in.zoom, kMinZoom, kMaxZoom);
    state.offset = clamp_offset(state.offset, p.width, p.height, state.zoom);
  }
  // Compares the final values, so a drag that the clamp undid entirely reports no change and asks
  // for no repaint.
  return state.offset != before_offset || state.zoom != before_zoom;
}

std::optional<CropResult> show_dialog(uictx::Context& ctx, CropState& state, bool& open) {
  const CropIntents in = draw_crop(ctx, decide_crop(state));
  // The paint of this frame showed the state it began with; the next frame
  // shows the change.
  if (apply_gestures(state, in)) ctx.repaint().request_repaint(ctx.viewport());
  // Closing or cancelling is tested before applying, so it wins if both arrive in one frame.
  if (in.closed || in.cancel) {
    open = false;
    return std::nullopt;
  }
  if (!in.apply) return std::nullopt;
  // The gestures of this frame are already in the state, so the cut includes them.
  auto result = apply(state);
  if (result) open = false;
  return result;
}

void host_dialog(uictx::Context& ctx, std::optional<CropState>& crop, const SetAvatar& set_avatar) {
  if (!crop) return;
  // The state is taken out before the dialog runs, so `crop` is already empty when the callback is
  // called. It is put back at the end only while the dialog stays open, which includes a failed
  // apply.
  CropState state = std::move(*crop);
  crop.reset();
  bool open = true;
  if (auto result = show_dialog(ctx, state, open)) {
    if (set_avatar) set_avatar(std::move(result->png), std::move(result->name));
    return;  // the state and its texture go
  }
  if (open) crop = std::move(state);
}

}  // namespace avatarcrop
