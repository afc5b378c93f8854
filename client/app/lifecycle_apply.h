#pragma once
// The session's reactions of the per-frame update (lifecycle_apply.cpp):
// each carries out what session/lifecycle.h decided for this frame. The
// update calls them in its fixed order. GUI thread.

#include "state/shared/snapshot.h"
#include "uictx/context.h"

namespace app {

class App;

void connection_edges(App&, uictx::Context&, const state::StateSnapshot&);
void session_notices(App&, uictx::Context&, const state::StateSnapshot&);
void shared_state_events(App&, uictx::Context&, const state::StateSnapshot&);
// The join_request file a second copy left: taken into the pending invite,
// the window raised and a frame asked for; false when there was none.
bool join_request_intake(App&, uictx::Context&);
void invite_handover(App&, uictx::Context&);  // the join_request intake and the pending invite
void video_decoder_report(App&);              // the decode thread's report as feedback
void password_and_join_denial(App&, uictx::Context&);
void channel_emblem_upload(App&);
void remember_current_channel(App&, const state::StateSnapshot&);

}  // namespace app
