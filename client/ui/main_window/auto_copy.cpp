#include "ui/main_window/auto_copy.h"

#include "ui/common/memory_keys.h"

namespace ui {

AutoCopyStep decide_auto_copy(bool pending, bool selecting, bool released, std::optional<double> toast_at, double now) {
  AutoCopyStep s;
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

}  // namespace ui
