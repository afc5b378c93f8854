// The broadcast dialogs' decides and pure arithmetic: the source picker's
// rows, the window picker's shortened titles and list height, the region
// selection's box, scale, clamped points and rounded rectangle.

#include "ui/broadcast/broadcast.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "ui/common/helpers.h"

namespace ui {

namespace {

std::string with_glyph(const theme::icon::Icon& icon, std::string_view text) {
  return std::string(icon.utf8) + std::string(text);
}

// Where each scalar value of valid UTF-8 starts (bytes that do not continue a sequence).
bool starts_scalar(unsigned char c) { return (c & 0xC0) != 0x80; }

}  // namespace

// ------------------------------------------------------------ source picker

BroadcastPickerView decide_broadcast_picker(bool camera_sound) {
  BroadcastPickerView v;
  v.prompt = "Что транслировать:";
  v.camera = {with_glyph(theme::icon::VIDEO_CAMERA, " Камера"), "source_camera"};
  v.camera_sound_text = "Звук с камеры (микрофон)";
  v.camera_sound = camera_sound;
  v.screen = {with_glyph(theme::icon::MONITOR, " Весь экран"), "source_screen"};
  v.region = {"Область экрана…", "source_region"};
  v.window = {"Окно приложения…", "source_window"};
  v.cancel = {"Отмена", "source_cancel"};
  return v;
}

// ------------------------------------------------------------ window picker

std::string shorten_window_title(std::string_view title) {
  std::string text = state::to_valid_utf8(title);
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_scalar(static_cast<unsigned char>(text[i]))) continue;
    if (chars == kWindowTitleKeptChars) cut = i;
    ++chars;
  }
  if (chars <= kWindowTitleMaxChars) return text;
  text.resize(cut);
  return text + "…";
}

WindowPickerView decide_window_picker(const std::vector<PickableWindow>& windows, bool app_sound, float display_height) {
  WindowPickerView v;
  v.prompt = "Выбери окно — транслироваться будет оно и следовать за ним.";
  if (windows.empty()) v.empty_text = "Подходящих окон не найдено.";
  v.rows.reserve(windows.size());
  for (const auto& w : windows) {
    WindowPickerRow r;
    r.handle = w.handle;
    // The window manager names every window it lists; one without a name
    // still gets a visible row.
    r.text = w.title.empty() ? std::string("(без названия)") : shorten_window_title(w.title);
    r.whole = w.title.empty() ? r.text : truncate_chars(w.title, 300);
    r.label = "window#" + std::to_string(w.handle);
    v.rows.push_back(std::move(r));
  }
  // The rows with the spacing between them, up to the area's most.
  constexpr float kRowGap = 6;
  const float n = static_cast<float>(windows.size());
  // In a short main window the area gives up height so that the dialog
  // stays on the display with its switch and "Отмена"; two rows always show.
  float most = kWindowListMaxHeight;
  if (display_height > 0) most = std::clamp(display_height - kWindowPickerChrome, 2 * kWindowRowHeight + kRowGap, most);
  v.list_height = windows.empty() ? 0 : std::min(most, n * kWindowRowHeight + (n - 1) * kRowGap);
  v.app_sound_text = "Транслировать со звуком этого приложения";
  v.app_sound_hint = "Канал услышит звук выбранного окна вместе с твоим голосом.";
  v.app_sound = app_sound;
  return v;
}

// ------------------------------------------------------------ region selection

uictx::Vec2 region_box(uictx::Vec2 main) {
  return {std::min(std::max(main.x - 80, 320.0f), 1000.0f), std::min(std::max(main.y - 160, 240.0f), 620.0f)};
}

float region_scale(uictx::Vec2 box, std::uint32_t w, std::uint32_t h) {
  const float sw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float sh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  return std::min(box.x / sw, box.y / sh);
}

ShotPoint shot_point(uictx::Vec2 pointer, uictx::Vec2 corner, float s, std::uint32_t w, std::uint32_t h) {
  if (!(s > 0)) return {0, 0};
  return {std::clamp((pointer.x - corner.x) / s, 0.0f, static_cast<float>(w)),
          std::clamp((pointer.y - corner.y) / s, 0.0f, static_cast<float>(h))};
}

std::optional<ScreenArea> region_from_drag(ShotPoint a, ShotPoint b, std::uint32_t w, std::uint32_t h) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  auto cx = [&](float v) { return std::clamp(v, 0.0f, fw); };
  auto cy = [&](float v) { return std::clamp(v, 0.0f, fh); };
  const float x0 = cx(a.x), x1 = cx(b.x), y0 = cy(a.y), y1 = cy(b.y);
  // std::lround rounds halves away from zero.
  const long width = std::lround(std::fabs(x1 - x0)), height = std::lround(std::fabs(y1 - y0));
  if (width < kRegionMinSide || height < kRegionMinSide) return std::nullopt;
  return ScreenArea{static_cast<int>(std::lround(std::min(x0, x1))), static_cast<int>(std::lround(std::min(y0, y1))),
                    static_cast<int>(width), static_cast<int>(height)};
}

RegionSelectView decide_region_select(const RegionSelectInputs& in) {
  RegionSelectView v;
  v.prompt = "Выдели мышкой область — она и будет транслироваться.";
  v.shot = in.shot;
  v.shot_width = in.shot_width;
  v.shot_height = in.shot_height;
  v.box = region_box(in.main_size);
  v.scale = region_scale(v.box, in.shot_width, in.shot_height);
  v.image = {static_cast<float>(in.shot_width) * v.scale, static_cast<float>(in.shot_height) * v.scale};
  v.outline = theme::lighten(in.accent);
  v.fill = theme::fade(in.accent, 0.12f);  // alpha 31, premultiplied
  if (in.drag_start && in.drag_current) {
    const ShotPoint a = *in.drag_start, b = *in.drag_current;
    v.span = std::pair(ShotPoint{std::min(a.x, b.x), std::min(a.y, b.y)}, ShotPoint{std::max(a.x, b.x), std::max(a.y, b.y)});
    v.selection = region_from_drag(a, b, in.shot_width, in.shot_height);
  }
  if (v.selection)
    v.size_label = fmt::format("{}×{} @ {},{}", v.selection->width, v.selection->height, v.selection->x, v.selection->y);
  v.confirm = decide_broadcast_confirm(v.selection.has_value());
  v.refusal = in.refusal;
  return v;
}

}  // namespace ui
