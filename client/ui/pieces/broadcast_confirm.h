#pragma once
// The screen-area broadcast picker's answer row, at the right end of the
// current line: "Отмена" last, always closing; "Транслировать" (strong)
// before it, enabled only while an area is selected, confirming it. The picker's owner copies its selection on a confirm. Pure
// decide, thin draw; GUI thread.

#include "uictx/context.h"

namespace ui {

struct BroadcastConfirmView {
  bool start_enabled = false;  // an area is selected
};
struct BroadcastConfirmIntents {
  bool cancel = false;   // close, nothing starts
  bool confirm = false;  // take the selection and close
};

BroadcastConfirmView decide_broadcast_confirm(bool has_selection);
// Items "region_cancel" and "region_start".
BroadcastConfirmIntents broadcast_confirm(uictx::Context& ctx, const BroadcastConfirmView& view);

}  // namespace ui
