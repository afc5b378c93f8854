#pragma once
// App's side of the screens' file picks (app/file_picks.h): one call a
// frame, after the main window's draw.

namespace uictx {
class Context;
}
namespace ui {
struct MainWindowIntents;
}

namespace app {

class App;

// Takes the finished reads into the screens (a DM photo sent to its
// partner with the entry's text of the moment, which is emptied; the
// feedback screenshot attached or taken away with its notice), then carries
// out what the screens asked for this frame: the DM photo and screenshot
// choosers (App's FileDialog, made when none is) and the photo viewer's
// decode, whose job goes into the viewer's fields.
void apply_picks(App& app, uictx::Context& ctx, ui::MainWindowIntents& intents);

}  // namespace app
