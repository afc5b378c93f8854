#pragma once
// The reactions of the per-frame update that belong to their own modules of
// the application (connection edges, event intake, invites, video, overlay,
// hotkey capture). The update calls them in its fixed order; until those
// modules land each does only what is noted beside it.

#include "state/snapshot.h"
#include "uictx/context.h"

namespace app {

class App;

void connection_edges(App&, uictx::Context&, const state::StateSnapshot&);     // lifecycle_apply.cpp
void session_notices(App&, uictx::Context&, const state::StateSnapshot&);      // lifecycle_apply.cpp
void shared_state_events(App&, uictx::Context&, const state::StateSnapshot&);  // lifecycle_apply.cpp
void invite_handover(App&, uictx::Context&);  // the join_request intake and the pending invite
void upload_decoded_video(App&, uictx::Context&);                              // nothing yet
void video_decoder_report(App&);                                               // the decode thread's report as feedback
void stale_video_streams(App&, uictx::Context&);                               // nothing yet
void password_and_join_denial(App&, uictx::Context&);                          // lifecycle_apply.cpp
void broadcast_sound_wants(App&, const state::StateSnapshot&);                 // nothing yet
void viewer_wants(App&, const state::StateSnapshot&);                          // nothing yet
void channel_emblem_upload(App&);                                              // lifecycle_apply.cpp
void remember_current_channel(App&, const state::StateSnapshot&);              // lifecycle_apply.cpp
void hotkey_capture(App&, uictx::Context&);                                    // nothing yet
void overlay_tile_data(App&, const state::StateSnapshot&);                     // nothing yet
void overlay_and_board_viewports(App&, uictx::Context&);                       // nothing yet
void play_voice_message(App&, std::uint64_t transfer_id, const std::string& path);  // file_steps.cpp
// The server address in its canonical form (servers::normalize_addr).
std::string normalize_addr(std::string_view addr);

}  // namespace app
