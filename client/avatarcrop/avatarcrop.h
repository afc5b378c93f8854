#pragma once
// The profile-photo crop dialog: pure geometry (wheel, clamp, fan, cut),
// decide/draw of its window, apply (256 x 256 PNG) and the hosting step.
// GUI thread, except the pure functions (any thread).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "avatarcrop/crop_state.h"
#include "uictx/context.h"

namespace avatarcrop {

inline constexpr float kSquare = 320;  // points
inline constexpr float kRadius = kSquare / 2;
inline constexpr float kMinZoom = 1, kMaxZoom = 6;
inline constexpr float kWheelRate = 0.0015f;  // zoom factor per point of scroll
inline constexpr std::uint32_t kOutSide = 256;
inline constexpr int kFanSegments = 72;

// ---- geometry, relative to the square's top-left corner (centre 160, 160)
// zoom × (1 + 0.0015 s), clamped to 1 .. 6; unchanged for s = 0.
float zoom_after_wheel(float zoom, float scroll);
// max(320 / W, 320 / H) × zoom: at zoom 1 the photo just covers the square.
float cover_scale(std::uint32_t width, std::uint32_t height, float zoom);
// The offset kept within the range where the photo covers the square.
uictx::Vec2 clamp_offset(uictx::Vec2 offset, std::uint32_t width, std::uint32_t height, float zoom);
struct Rect {
  float left = 0, top = 0, width = 0, height = 0;
};
Rect photo_rect(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom);
struct FanVertex {
  uictx::Vec2 pos;  // points from the square's corner
  uictx::Vec2 uv;   // relative to photo_rect
};
// The centre, then 73 rim points at j / 72 × 2π, j = 0 .. 72, radius 160.
std::vector<FanVertex> circle_fan(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom);
// The photo pixels under the square; nothing when the photo shows smaller
// than one point.
struct Cut {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Cut&, const Cut&) = default;
};
std::optional<Cut> cut_rect(std::uint32_t width, std::uint32_t height, uictx::Vec2 offset, float zoom);
// The cut from an RGBA picture scaled to 256 x 256 with Lanczos3.
files::Image cut_and_scale(const files::Image& rgba, const Cut& cut);

// ---- the dialog
struct CropResult {
  std::vector<std::uint8_t> png;
  std::string name;  // the source path with ".png" appended
};
// Cut, scale and PNG; nothing when the photo shows below one point or the
// encoding fails (the dialog then stays open).
std::optional<CropResult> apply(const CropState& state);

// Decodes with avatar::decode_image; uploads "avatar_crop"; offset (0, 0),
// zoom 1. Nothing when the bytes do not decode (or no texture manager).
std::optional<CropState> open(uictx::Context& ctx, std::span<const std::uint8_t> bytes, std::string source_path);

struct CropView {
  std::string title = "Фото профиля";
  std::string hint = "Тащи снимок мышью, колесо — масштаб. В кружке — то, что увидят.";
  std::string zoom_label = "Масштаб";
  std::string apply_label = "Поставить";
  std::string cancel_label = "Отмена";
  uictx::TextureHandle texture;
  float zoom = 1;
  Rect photo;                     // the dimmed copy
  std::vector<FanVertex> fan;     // the full-brightness circle
};
CropView decide_crop(const CropState& state);

// What the user did in this frame.
struct CropIntents {
  float wheel = 0;            // scroll over the square, points
  uictx::Vec2 drag;           // pointer movement while the square is dragged
  std::optional<float> zoom;  // the slider's new value
  bool apply = false;
  bool cancel = false;
  bool closed = false;  // the window's close button
};
// Labels: "crop_square", "crop_zoom", "crop_apply", "crop_cancel".
CropIntents draw_crop(uictx::Context& ctx, const CropView& view);

// Wheel, drag, clamp, slider, clamp; true when anything moved.
bool apply_gestures(CropState& state, const CropIntents& intents);

// One frame of the window. Clears `open` on the close button, on "Отмена"
// and when it gives a result.
std::optional<CropResult> show_dialog(uictx::Context& ctx, CropState& state, bool& open);

// The hosting step: shows the dialog while `crop` holds a state; a result
// goes to `set_avatar` (PNG bytes, name) and drops the state, as does a
// closed dialog.
using SetAvatar = std::function<void(std::vector<std::uint8_t> png, std::string name)>;
void host_dialog(uictx::Context& ctx, std::optional<CropState>& crop, const SetAvatar& set_avatar);

}  // namespace avatarcrop
