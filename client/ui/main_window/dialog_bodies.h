#pragma once
// The bodies of the main window's dialogs: each dialog's case draws its
// owning screen's body (feedback, channel forms, chat attachment,
// comments, media, proxy, roles...) and gathers the answers the host
// reads. GUI thread.

#include "ui/main_window/dialog_host.h"

namespace ui {

void draw_dialog_body(uictx::Context& ctx, const DialogWindow& window, const MainWindowParts& parts, DialogHostIntents& out);

}  // namespace ui
