#pragma once
// The small questions the screens ask about this frame's input and about the
// window they are drawn in. Each takes the context's lock for its own
// duration only (escape_pressed_in exclusively, since it removes events).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uictx/context.h"

namespace uictx {

double input_time(const Context& c);
// A press of Escape with any modifiers, repeats included; events stay.
bool escape_pressed(const Context& c);
// Removes every press of Escape made without Ctrl (Alt and Shift do not
// matter) and reports whether it removed one.
bool escape_pressed_in(Context& c);
bool enter_pressed(const Context& c);
// The frame's key presses that carry a name (key_names.h), in order, auto-repeats marked.
struct NamedKeyPress {
  std::string name;
  bool repeat = false;
};
std::vector<NamedKeyPress> named_key_presses(const Context& c);
// Every key press of the frame in order, a key without a name among them
// (empty name: Pause, Caps Lock, a media key).
std::vector<NamedKeyPress> key_presses(const Context& c);
// Some key is held down at the end of the frame's input.
bool any_key_held(const Context& c);
// A press of Enter while Shift is not held in this frame.
bool enter_without_shift(const Context& c);
// Ctrl+V, first press only (no auto-repeat).
bool paste_shortcut_pressed(const Context& c);
// A release completing a click, whatever / exactly 2 / exactly 3 clicks.
bool button_clicked(const Context& c, PointerButton b);
// Any release of the button in this frame, a click's or the end of a drag.
bool button_released(const Context& c, PointerButton b);
bool button_double_clicked(const Context& c, PointerButton b);
bool button_triple_clicked(const Context& c, PointerButton b);
Vec2 pointer_delta(const Context& c);
float wheel_delta(const Context& c);
// Any event, pointer movement or wheel in this frame.
bool had_input(const Context& c);

bool close_requested(const Context& c);
// False until the window system reported focus.
bool viewport_focused(const Context& c);
std::optional<Vec2> outer_position(const Context& c);

}  // namespace uictx

namespace app {
// The longer side of the window's monitor in physical pixels: the reported
// size (1920 x 1080 when none) times the reported pixels per point (1.0 when
// none), clamped to 0..65535, fraction dropped.
std::uint32_t monitor_long_side_px(const uictx::Context& c);
}  // namespace app
