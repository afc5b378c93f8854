/*
 * Turns flags kept in UI memory into a clipboard copy and the text of a toast. Each frame
 * step_auto_copy reads the flags, lets decide_auto_copy choose the steps, then carries them out
 * and writes the flags the next frame will read. An empty result means there is no toast to draw.
 */
#include "ui/main_window/auto_copy.h"

#include "imgui.h"
#include "ui/common/memory_keys.h"
#include "uictx/queries.h"

namespace ui {

AutoCopyStep decide_auto_copy(bool pending, bool selecting, bool released, std::optional<double> toast_at, double now) {
  AutoCopyStep s;
  // A pending copy wins over a new release. It also replaces the old toast time, so a toast that
  // had run out is shown afresh (now − now is 0) instead of being cleared.
  if (pending) {
    s.copy_now = true;
    toast_at = now;  // the toast starts with the copy
  } else if (selecting && released) {
    s.mark_pending = true;
  }
  if (toast_at) {
    if (now - *toast_at < kCopyToastS)
      s.show_toast = true;
    else
      s.clear_toast = true;
  }
  return s;
}

std::optional<std::string> step_auto_copy(uictx::Context& ctx, double now) {
  auto& mem = ctx.memory();
  const bool released = uictx::button_released(ctx, uictx::PointerButton::Primary);
  const auto step = decide_auto_copy(mem.get<bool>("autocopy_pending").value_or(false),
                                     mem.get<bool>("selecting").value_or(false), released,
                                     mem.get<double>("autocopy_at"), now);
  if (step.copy_now) {
    mem.remove<bool>("autocopy_pending");
    if (auto text = mem.get<std::string>("selection_text")) ImGui::SetClipboardText(text->c_str());
    show_default_copy_toast(ctx, "autocopy_at", now);
  }
  if (step.mark_pending) {
    mem.set<bool>("autocopy_pending", true);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (step.clear_toast) clear_copy_toast(ctx, "autocopy_at");
  if (!step.show_toast) return std::nullopt;
  ctx.repaint().request_repaint_after(ctx.viewport(), kCopyToastRepaintS);
  return copy_toast_text(ctx).value_or(std::string(kDefaultCopyToastText));
}

}  // namespace ui
