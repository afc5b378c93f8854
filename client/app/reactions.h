#pragma once
// The reactions of the per-frame update that live in their own files of the
// application (connection edges, event intake, invites, the decoder's
// report, join passwords, the emblem upload, the remembered channel; most in
// session/lifecycle_apply.cpp, the voice message's in files/file_steps.cpp).
// The update calls them in its fixed order; a later step is added here when it
// has something to do.

#include "state/snapshot.h"
#include "uictx/context.h"

namespace app {

class App;

void connection_edges(App&, uictx::Context&, const state::StateSnapshot&);     // session/lifecycle_apply.cpp
void session_notices(App&, uictx::Context&, const state::StateSnapshot&);      // session/lifecycle_apply.cpp
void shared_state_events(App&, uictx::Context&, const state::StateSnapshot&);  // session/lifecycle_apply.cpp
// The join_request file a second copy left: taken into the pending invite,
// the window raised and a frame asked for; false when there was none.
bool join_request_intake(App&, uictx::Context&);
void invite_handover(App&, uictx::Context&);  // the join_request intake and the pending invite
void video_decoder_report(App&);                                               // the decode thread's report as feedback
void password_and_join_denial(App&, uictx::Context&);                          // session/lifecycle_apply.cpp
void channel_emblem_upload(App&);                                              // session/lifecycle_apply.cpp
void remember_current_channel(App&, const state::StateSnapshot&);              // session/lifecycle_apply.cpp
void play_voice_message(App&, std::uint64_t transfer_id, const std::string& path);  // files/file_steps.cpp
// Received video on the GPU (broadcast/video_upload.cpp): each stream's new
// picture uploaded once through the renderer, the textures of streams
// silent for 2 s forgotten and freed two frames later, everything released
// two frames after a new connection came up, a "[gpu-vid]" line every 3 s.
void upload_decoded_video(App&, uictx::Context&);
void stale_video_streams(App&, uictx::Context&);
// Video wants (broadcast/video_wants.cpp): the grid's order and the
// broadcast sound heard, every frame; while connected, the sender's target
// from its viewers' wants and the quality requests to the senders shown.
void broadcast_sound_wants(App&, const state::StateSnapshot&);
void viewer_wants(App&, uictx::Context&, const state::StateSnapshot&);
// The server address in its canonical form (servers::normalize_addr).
std::string normalize_addr(std::string_view addr);

}  // namespace app
