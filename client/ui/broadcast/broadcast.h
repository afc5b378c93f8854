#pragma once
// The bodies of the three broadcast dialogs the main window hosts: the
// source picker (camera, whole screen, a region, a window), the window
// picker (the desktop's windows as the picker opened) and the region
// selection over one screenshot. Each is a pure decide and a thin draw; the
// draw answers with intents (what to start, which option flipped, where a
// drag is, what was confirmed), the main window's host closes and App
// carries them out. The options shown (the camera's and the application's
// sound) are App's: they come in and their new values go back out.
// GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/palette.h"
#include "ui/common/shared_state_bits.h"
#include "ui/pieces/broadcast_confirm.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr std::string_view kBroadcastPickerTitle = "Трансляция";
inline constexpr std::string_view kWindowPickerTitle = "Окно для трансляции";
inline constexpr std::string_view kRegionSelectTitle = "Область экрана";

// ------------------------------------------------------------ source picker

inline constexpr float kPickerMinWidth = 260;
inline constexpr float kPickerButtonWidth = 244, kPickerButtonHeight = 32;

struct PickerButton {
  std::string text;   // what it shows
  std::string label;  // the item's test label
};

struct BroadcastPickerView {
  std::string prompt;            // "Что транслировать:"
  PickerButton camera;           // the camera glyph, " Камера"
  std::string camera_sound_text; // the switch under it
  bool camera_sound = false;     // App's camera-sound option
  PickerButton screen, region, window;
  PickerButton cancel;           // of ordinary size
};

struct BroadcastPickerIntents {
  bool start_camera = false;
  bool start_screen = false;  // the whole screen, no window
  bool open_region = false;   // "Область экрана…"
  bool open_window = false;   // "Окно приложения…"
  std::optional<bool> camera_sound;  // the switch flipped: its new value (nothing starts)
  bool close = false;                // an action was taken, or "Отмена"
};

BroadcastPickerView decide_broadcast_picker(bool camera_sound);
// Items "source_camera", "source_camera_sound", "source_screen",
// "source_region", "source_window", "source_cancel".
BroadcastPickerIntents draw_broadcast_picker(uictx::Context& ctx, const BroadcastPickerView& view);

// ------------------------------------------------------------ window picker

inline constexpr float kWindowPickerMinWidth = 360;
inline constexpr float kWindowListMaxHeight = 360;
inline constexpr float kWindowRowWidth = 340, kWindowRowHeight = 28;
// What the window picker needs besides its list: title, prompt, switch,
// hint, "Отмена", paddings and a margin to the display's edges. A short
// main window takes the difference out of the list's height.
inline constexpr float kWindowPickerChrome = 230;
inline constexpr std::size_t kWindowTitleMaxChars = 60;  // Unicode scalar values
inline constexpr std::size_t kWindowTitleKeptChars = 57;

struct WindowPickerRow {
  std::uint64_t handle = 0;
  std::string text;   // the title, shortened
  std::string whole;  // the title as the window manager gives it, for the hover (up to 300 characters)
  std::string label;  // "window#<handle>"
};

struct WindowPickerView {
  std::string prompt;                     // what choosing a window means
  std::optional<std::string> empty_text;  // "Подходящих окон не найдено." for an empty list
  std::vector<WindowPickerRow> rows;      // in the list's order
  float list_height = 0;                  // the scroll area: the rows, at most 360 (less in a short window)
  std::string app_sound_text, app_sound_hint;
  bool app_sound = false;  // the application-sound option
};

struct WindowPickerIntents {
  std::optional<std::uint64_t> chosen;  // a row clicked: broadcast that window
  std::optional<bool> app_sound;        // the switch flipped: its new value
  bool close = false;                   // a choice, or "Отмена"
};

// A title of more than 60 scalar values: its first 57 and "…"; ill-formed
// UTF-8 shows U+FFFD in place of each bad sequence.
std::string shorten_window_title(std::string_view title);
// `display_height` 0: no limit but the 360 points.
WindowPickerView decide_window_picker(const std::vector<PickableWindow>& windows, bool app_sound,
                                      float display_height = 0);
// The scroll area with one row per window; the handle of the row clicked.
std::optional<std::uint64_t> window_picker_rows(uictx::Context& ctx, const WindowPickerView& view);
// Items: the rows, "window_app_sound", "window_cancel".
WindowPickerIntents draw_window_picker(uictx::Context& ctx, const WindowPickerView& view);

// ------------------------------------------------------------ region selection

inline constexpr int kRegionMinSide = 16;  // screenshot pixels, either way

struct RegionSelectInputs {
  uictx::TextureHandle shot;  // "region_shot"; none: an empty frame of its size
  std::uint32_t shot_width = 0, shot_height = 0;
  std::optional<ShotPoint> drag_start, drag_current;
  uictx::Vec2 main_size;  // the main window's drawing area
  theme::Colour accent = theme::accent_colour(0);
  std::optional<std::string> refusal;  // why the last "Транслировать" was refused
};

struct RegionSelectView {
  std::string prompt;  // "Выдели мышкой область — она и будет транслироваться."
  uictx::TextureHandle shot;
  std::uint32_t shot_width = 0, shot_height = 0;
  uictx::Vec2 box;    // the display box
  float scale = 1;    // screenshot pixel → points
  uictx::Vec2 image;  // the screenshot's shown size
  // The dragged rectangle's corners (smaller, larger) in screenshot pixels,
  // drawn while both points exist, valid or not.
  std::optional<std::pair<ShotPoint, ShotPoint>> span;
  theme::Colour outline, fill;               // 2 px lightened accent; accent at alpha 31
  std::optional<ScreenArea> selection;       // the rectangle "Транслировать" starts, when valid
  std::optional<std::string> size_label;     // "{}×{} @ {},{}" of a valid selection
  BroadcastConfirmView confirm;              // "Транслировать" enabled with a valid selection
  std::optional<std::string> refusal;        // shown above the footer until the next drag
};

struct RegionSelectIntents {
  // The drag in screenshot pixels: where it started (a new drag replaces
  // the old rectangle) and where the pointer is now.
  std::optional<ShotPoint> drag_start, drag_current;
  std::optional<ScreenArea> confirmed;  // "Транслировать": start this rectangle (the owner closes the dialog once it starts)
  bool close = false;                   // "Отмена"
};

// W − 80 in [320, 1000] × H − 160 in [240, 620].
uictx::Vec2 region_box(uictx::Vec2 main_size);
// The smaller of the two ratios; a side of 0 counts as 1.
float region_scale(uictx::Vec2 box, std::uint32_t shot_width, std::uint32_t shot_height);
// A pointer position as screenshot pixels: (pointer − image corner) / s,
// each clamped to the screenshot.
ShotPoint shot_point(uictx::Vec2 pointer, uictx::Vec2 image_corner, float scale, std::uint32_t shot_width,
                     std::uint32_t shot_height);
// The rectangle two points span, clamped to the screenshot, each of x, y,
// width and height rounded half away from zero; none when either side is
// under 16 pixels.
std::optional<ScreenArea> region_from_drag(ShotPoint start, ShotPoint current, std::uint32_t shot_width,
                                           std::uint32_t shot_height);

RegionSelectView decide_region_select(const RegionSelectInputs& in);
// The size label of a valid selection, then "Отмена" and "Транслировать"
// at the row's right end, laid out right to left.
BroadcastConfirmIntents region_select_footer(uictx::Context& ctx, const RegionSelectView& view);
// Items "region_frame" (the screenshot, which takes the drags),
// "region_refusal" (while a refusal is shown), "region_size",
// "region_cancel", "region_start".
RegionSelectIntents draw_region_select(uictx::Context& ctx, const RegionSelectView& view);

}  // namespace ui
