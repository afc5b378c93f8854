// The video grid above the chat: what its clicks change.

#include "app/app.h"

namespace app {

void App::apply_video_grid(uictx::Context& ctx, const ui::VideoGridIntents& out) {
  if (out.fullscreen) {
    main_window.media.fullscreen_video = out.fullscreen;
    ctx.repaint().request_repaint(ctx.viewport());  // the full-screen view shows from the next frame
  }
  if (out.sound) broadcast.set_stream_sound(out.sound->first, out.sound->second);
  broadcast.apply_own_tile(out.open_picker, out.stop_broadcast);
}

}  // namespace app
