#pragma once
// Received video on the GPU (broadcast/video_upload.cpp): each stream's new
// picture uploaded once through the renderer, the textures of streams
// silent for 2 s forgotten and freed two frames later, everything released
// two frames after a new connection came up, a "[gpu-vid]" line every 3 s.
// GUI thread.

#include "uictx/context.h"

namespace app {

class App;

void upload_decoded_video(App&, uictx::Context&);
void stale_video_streams(App&, uictx::Context&);

}  // namespace app
