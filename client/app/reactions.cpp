// Placeholders of the reactions that belong to other modules of the
// application (the connection and event reactions are in lifecycle_apply.cpp).

#include "app/reactions.h"

#include <string>

#include "app/app.h"
#include "servers/servers.h"


namespace app {

void upload_decoded_video(App&, uictx::Context&) {}
void stale_video_streams(App&, uictx::Context&) {}
void broadcast_sound_wants(App&, const state::StateSnapshot&) {}
void viewer_wants(App&, const state::StateSnapshot&) {}
void hotkey_capture(App&, uictx::Context&) {}
void overlay_tile_data(App&, const state::StateSnapshot&) {}
void overlay_and_board_viewports(App&, uictx::Context&) {}

std::string normalize_addr(std::string_view addr) { return servers::normalize_addr(addr); }

}  // namespace app
