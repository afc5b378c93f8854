#pragma once
// MainWindowState: the main window's own UI state, held by App as
// `main_window` between frames. GUI thread.

namespace ui {

// The interim window keeps nothing of its own yet: its selected row is the
// current channel of the snapshot and its scroll positions are ImGui's. The
// main window's fields (selection, scroll, open panels) come here.
struct MainWindowState {};

}  // namespace ui
