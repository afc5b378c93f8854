// App::update: one frame of the main window, its steps in their fixed order.
// Every reaction compares against a copy kept in an App field and acts only
// on a change, so an idle client draws its frames and sends nothing.

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/app.h"
#include "ui/views/views.h"
#include "app/session/crash_upload.h"
#include "app/session/data_folder.h"
#include "app/broadcast/video_wants.h"
#include "app/lifecycle_apply.h"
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
// A data folder that cannot be used is said for a minute.
constexpr double kDataFolderNoticeS = 60.0;

bool connected(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

std::uint32_t resolve(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return r.parent;
  return id;
}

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
  step_scope(snap);
  step_data_folder(ctx);
  step_first_frame(snap);
  broadcast.step_voice_latch(snap);
  step_members(snap);
  step_own_user(snap);
  connection_edges(*this, ctx, snap);  // the crash report goes on its rising edge
  session.was_connected = online;
  session_notices(*this, ctx, snap);
  shared_state_events(*this, ctx, snap);
  invite_handover(*this, ctx);
  step_update_check(now);
  video_decoder_report(*this);
  password_and_join_denial(*this, ctx);
  // No revision step: the core reads these, the screens do not.
  core_.state->change_quietly([&](state::State& st) { st.copy_history_settings(settings); });
  files.step_finished_downloads(snap);
  if (auto refused = files.step_file_dialogs()) {
    main_window.notice = std::move(*refused);
    main_window.notice_until = uictx::input_time(ctx) + 6;
  }
  channel_emblem_upload(*this);

  // The local proxy follows the current channel's entry before anything is drawn.
  if (auto applied = local_proxy.reconcile(snap)) show_local_proxy(*applied);

  // The screens: each decides its view and draws it; App sends what was clicked.
  keys.take_frame_keys(ctx);
  if (broadcast.upload_decoded_video(ctx, frame_no, session.connected_frame)) session.connected_frame.reset();
  broadcast.stale_video_streams(ctx, frame_no, session.connected_frame.has_value());
  if (broadcast.step_own_preview(ctx))
    if (auto why = broadcast.stop_ended()) main_window.show_notice(std::move(*why), now + kCaptureNoticeS);
  step_screens(ctx, snap);
  step_settings_window(ctx, snap);
  if (keys.step_capture(settings_open, settings)) save_settings();
  broadcast.sound_wants(snap, main_window.media.hidden_videos, main_window.media.fullscreen_video,
                        settings.hide_own_video);
  broadcast.viewer_wants(ctx, snap, settings.stream_quality, main_window.media.fullscreen_video);

  // Side effects of the frame: remembered channel, on-screen push-to-talk,
  // settings, closing, away and dropped files.
  if (online) remember_current_channel(*this, snap);
  keys.publish_screen_ptt();
  step_ptt_while_muted(ctx, snap, now);
  step_settings_closed();
  step_close_to_tray(ctx);
  if (online) step_input_and_away(ctx, snap, now);
  // Offline too: a file dragged over the offline screen is told why it
  // cannot go (and a drop there sends nothing: no channel).
  files.step_dropped_files(ctx, snap.current_channel.has_value());
  if (overlay.step_tiles(ctx, snap, settings)) save_settings();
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

void App::step_scope(const state::StateSnapshot& s) {
  // The preferences' own scope moves, so every later change lands in the
  // session server's entry, not the start-up server's.
  chanprefs.follow_scope(s.session_server, settings.last_server, [](std::string_view a) { return servers::normalize_addr(a); });
}

void App::step_data_folder(uictx::Context& ctx) {
  if (session.data_folder_checked) return;
  session.data_folder_checked = true;
  const std::filesystem::path folder = state::data_dir();
  const auto why = data_folder_problem(folder);
  if (!why) return;
  const std::string text = data_folder_notice(folder, *why);
  std::fprintf(stderr, "%s\n", text.c_str());  // the client log itself lives in that folder
  clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "">() + text);
  main_window.notice = text;
  main_window.notice_until = uictx::input_time(ctx) + kDataFolderNoticeS;
}

void App::step_first_frame(const state::StateSnapshot& s) {
  if (session.auto_connect_done) return;
  session.auto_connect_done = true;
  if (!session.pending_invite && s.conn_status.kind() == state::ConnStatus::Kind::Idle) connect();
}

void App::step_members(const state::StateSnapshot& s) {
  if (!connected(s)) return;
  const MembersRequested now{s.current_channel.has_value(), s.current_channel ? resolve(s, *s.current_channel) : 0};
  if (now.in && session.members_requested.in && session.members_requested.channel_id == now.channel_id) return;
  if (!now.in && !session.members_requested.in) return;
  if (now.in) send(net::cmd::RequestChannelMembers{now.channel_id});
  session.members_requested = now;
}

void App::step_own_user(const state::StateSnapshot& s) {
  if (!s.own_user) {
    session.seen_user.reset();
    return;
  }
  if (session.seen_user == s.own_user) return;
  session.seen_user = s.own_user;
  // Another server's ids name other avatars and emblems: ask again.
  pictures.forget_server_ids();
  channel_list.emblem_requested.clear();
}

void App::step_update_check(double now) {
  if (now - session.update_check_at <= kUpdateCheckEveryS) return;
  session.update_check_at = now;
  send(net::cmd::CheckUpdate{});
}

void App::step_settings_closed() {
  if (!settings_open) settings_ui.nickname_draft.reset();  // the next opening shows the kept name
  if (settings_was_open && !settings_open) save_settings();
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

void App::step_input_and_away(uictx::Context& ctx, const state::StateSnapshot& s, double now) {
  const bool input = uictx::had_input(ctx);
  if (input) session.last_input_at = now;
  if (s.own_status == kStatusBusy) return;
  if (s.own_status == kStatusOnline && !session.auto_away && now - session.last_input_at > kAwayAfterS) {
    session.auto_away = true;
    send(net::cmd::SetStatus{kStatusAway});
  } else if (session.auto_away && input) {
    session.auto_away = false;
    send(net::cmd::SetStatus{kStatusOnline});
  }
}

void App::step_ptt_while_muted(uictx::Context& ctx, const state::StateSnapshot& s, double now) {
  auto notice = keys.press_not_heard(s);
  if (!notice) return;
  main_window.notice = std::move(*notice);
  main_window.notice_until = now + kPttMutedNoticeS;
  ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace app
