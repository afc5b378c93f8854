#pragma once
// The bodies of the main window's dialogs in their least form: a line that
// says what the window is about and the answers the host reads. The
// screens that own each body (feedback, channel dialogs, chat attachment
// and poll) replace these. GUI thread.

#include "ui/main_window/dialog_host.h"

namespace ui {

void draw_dialog_body(uictx::Context& ctx, const DialogWindow& window, const MainWindowParts& parts, DialogHostIntents& out);

}  // namespace ui
