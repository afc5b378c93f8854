// Ending the own broadcast: every worker and sound source is stopped and
// joined before its handle goes, then the preview and the flags are reset.

#include "app/broadcast/broadcast.h"

namespace app {

void Broadcast::stop() {
  if (camera_worker) camera_worker->stop();
  camera_worker.reset();
  if (screen_worker) screen_worker->stop();
  screen_worker.reset();
  own_video_texture.reset();  // the texture goes with its last handle
  own_video_seq = 0;
  picker_open = false;
  kind.reset();  // a paused broadcast stays: the reconnect may resume it
  if (apploop_stop) {
    apploop_stop->store(true);
    apploop_stop.reset();
  }
  if (cammic) cammic->stop();
  cammic.reset();
}

}  // namespace app
