// App::update: one frame of the main window, its steps in their fixed order.
// Every reaction compares against a copy kept in an App field and acts only
// on a change, so an idle client draws its frames and sends nothing.

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/app.h"
#include "ui/views/views.h"
#include "app/broadcast/video_wants.h"
#include "app/session/lifecycle.h"
#include "net/network.h"
#include "servers/servers.h"
#include "clientlog/client_log.h"
#include "hotkey/hotkey_config.h"
#include "state/settings/voice_prefs.h"
#include "appdata/data_dir.h"
#include "imgui.h"
#include "theme/theme.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

#include "clientlog/tags.h"

namespace app {

namespace {
bool connected(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

// Puts the frame's snapshot back into the cache on every way out of the
// frame, so a fault inside a screen does not leave the cache empty.
struct SnapshotReturn {
  state::SnapshotCache& cache;
  std::optional<state::StateSnapshot>& snap;
  ~SnapshotReturn() {
    if (snap) cache.end_frame(std::move(*snap));
  }
};
}  // namespace

void App::update(uictx::Context& ctx) {
  const double now = uictx::input_time(ctx);
  frame_now_ = now;
  ++frame_no;
  // The frame's snapshot, rebuilt only when the revision moved.
  std::optional<state::StateSnapshot> held(snapshot_cache.begin_frame(*core_.state));
  SnapshotReturn give_back{snapshot_cache, held};
  const state::StateSnapshot& snap = *held;
  frame_snapshot_ = &snap;
  const bool online = connected(snap);

  // Reactions to the snapshot, before any screen is drawn.
  session.follow_scope(snap);
  apply_session(ctx, session.check_data_folder());
  session.first_frame(snap);
  broadcast.step_voice_latch(snap);
  session.request_members(snap);
  if (session.own_user_changed(snap)) {
    // Another server's ids name other avatars and emblems: ask again.
    pictures.forget_server_ids();
    channel_list.emblem_requested.clear();
  }
  // The crash report goes on the rising edge.
  apply_session(ctx, session.connection_edges(snap, frame_no, now));
  apply_session(ctx, session.notices(snap, broadcast.paused.has_value()));
  apply_session(ctx, session.shared_state_events(
                         snap, EventInputs{applied_accent, theme_accent, header.theme_key, login.offer_opened,
                                           login.profile_pending}));
  apply_session(ctx, session.invite_handover(snap));
  session.update_check(now);
  session.send_decoder_reports();
  apply_session(ctx, session.password_and_join_denial(snap, channel_list.join_password));
  // No revision step: the core reads these, the screens do not.
  core_.state->change_quietly([&](state::State& st) { st.copy_history_settings(settings); });
  files.step_finished_downloads(snap);
  if (auto refused = files.step_file_dialogs()) {
    main_window.notice = std::move(*refused);
    main_window.notice_until = uictx::input_time(ctx) + 6;
  }
  if (decide_channel_emblem_upload(files.pending_emblem(), snap)) files.upload_pending_emblem(snap);

  // The local proxy follows the current channel's entry before anything is drawn.
  if (auto applied = local_proxy.reconcile(snap)) show_local_proxy(*applied);

  // The screens: each decides its view and draws it; App sends what was clicked.
  keys.take_frame_keys(ctx);
  if (broadcast.upload_decoded_video(ctx, frame_no, session.connected_frame())) session.old_streams_released();
  broadcast.stale_video_streams(ctx, frame_no, session.connected_frame().has_value());
  if (broadcast.step_own_preview(ctx))
    if (auto why = broadcast.stop_ended()) main_window.show_notice(std::move(*why), now + kCaptureNoticeS);
  step_screens(ctx, snap);
  step_settings_window(ctx, snap);
  if (keys.step_capture(settings_open, settings)) session.save_settings();
  broadcast.sound_wants(snap, main_window.media.hidden_videos, main_window.media.fullscreen_video,
                        settings.hide_own_video);
  broadcast.viewer_wants(ctx, snap, settings.stream_quality, main_window.media.fullscreen_video);

  // Side effects of the frame: remembered channel, on-screen push-to-talk,
  // settings, closing, away and dropped files.
  if (online) session.remember_current_channel(snap);
  keys.publish_screen_ptt();
  if (auto unheard = keys.press_not_heard(snap)) {
    main_window.show_notice(std::move(*unheard), now + kPttMutedNoticeS);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  step_settings_closed();
  step_close_to_tray(ctx);
  if (online) session.input_and_away(snap, uictx::had_input(ctx), now);
  // Offline too: a file dragged over the offline screen is told why it
  // cannot go (and a drop there sends nothing: no channel).
  files.step_dropped_files(ctx, snap.current_channel.has_value());
  if (overlay.step_tiles(ctx, snap, settings)) session.save_settings();
  // The board's window while connected and board_open is set.
  if (auto refused = board.step(ctx, snap, online)) {
    main_window.notice = std::move(*refused);
    main_window.notice_until = uictx::input_time(ctx) + 6;
  }

  // What this frame shows of the other threads' cells and the clock: the
  // tick asks for the next frame when that changes (no timer here builds
  // one). The snapshot goes back to the cache before the secondary windows
  // draw.
  step_shown(snap);
  frame_snapshot_ = nullptr;
  snapshot_cache.end_frame(std::move(*held));
  held.reset();
  overlay.step_windows(ctx, online, settings);
  keys.step_grace(ctx);
  // A part's command that met a full queue, said as App::send says its own.
  if (core_.refused && core_.refused->exchange(false)) {
    main_window.notice = net::kCommandRefused;
    main_window.notice_until = now + kCommandRefusedNoticeS;
    ctx.repaint().request_repaint(ctx.viewport());
  }
}

void App::step_settings_closed() {
  if (!settings_open) settings_ui.nickname_draft.reset();  // the next opening shows the kept name
  if (settings_was_open && !settings_open) session.save_settings();
  settings_was_open = settings_open;
}

void App::step_close_to_tray(uictx::Context& ctx) {
  if (!uictx::close_requested(ctx)) return;
  if (settings.close_to_tray && tray_ready->load() && !quit_requested->load()) {
    ctx.send_viewport_command(uictx::viewport_cmd::CancelClose{});
    ctx.send_viewport_command(uictx::viewport_cmd::Visible{false});
  }
  // Otherwise the close proceeds: the window backend ends the run loop.
}

}  // namespace app
