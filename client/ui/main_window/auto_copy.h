#pragma once
// Automatic copy of a text selection and the copy toast, in two frames: the
// frame in which the pointer is released over a selection being made marks
// "autocopy_pending" (and asks for a repaint); the next frame copies and
// starts the toast, which shows 3.5 s ("copy_toast", bottom centre, 76
// points up) with a repaint every 150 ms. ImGui 1.86 has no label
// selection: the chat view's selectable text keeps the flag "selecting" and
// the text under "selection_text" in UI memory. decide_auto_copy is pure;
// step_auto_copy carries it out on the frame's context. GUI thread.

#include <optional>
#include <string>

#include "uictx/context.h"

namespace ui {

inline constexpr double kCopyToastRepaintS = 0.150;
inline constexpr float kCopyToastLift = 76;  // points above the bottom edge

struct AutoCopyStep {
  bool copy_now = false;      // remove the mark, copy the selection, start the toast
  bool mark_pending = false;  // remember "autocopy_pending", repaint
  bool show_toast = false;    // draw "copy_toast", repaint in 150 ms
  bool clear_toast = false;   // the toast's time is up
};

AutoCopyStep decide_auto_copy(bool pending, bool selecting, bool primary_released, std::optional<double> toast_at,
                              double now);

// One frame of it on the main window's context: the selection copied to the
// clipboard as the button is released (with its toast), and the toast's
// text while it shows.
std::optional<std::string> step_auto_copy(uictx::Context& ctx, double now);

}  // namespace ui
