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
  step_voice_on_latch(snap);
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
  step_history_copy();
  files.step_finished_downloads(snap);
  if (auto refused = files.step_file_dialogs()) {
    main_window.notice = std::move(*refused);
    main_window.notice_until = uictx::input_time(ctx) + 6;
  }
  if (decide_channel_emblem_upload(files.pending_emblem(), snap)) files.upload_pending_emblem(snap);

  // The local proxy follows the current channel's entry before anything is drawn.
  if (auto applied = local_proxy.reconcile(snap)) show_local_proxy(*applied);

  // The screens: each decides its view and draws it; App sends what was clicked.
  frame_keys_.events.clear();
  // Unnamed keys too: the capture refuses them instead of waiting on.
  for (auto& k : uictx::key_presses(ctx)) frame_keys_.events.push_back({std::move(k.name), true, k.repeat});
  frame_keys_.any_key_down = uictx::any_key_held(ctx);
  if (broadcast.upload_decoded_video(ctx, frame_no, session.connected_frame())) session.old_streams_released();
  broadcast.stale_video_streams(ctx, frame_no, session.connected_frame().has_value());
  if (broadcast.step_own_preview(ctx)) stop_ended_broadcast(ctx);
  step_screens(ctx, snap);
  step_settings_window(ctx, snap);
  step_hotkey_capture();
  broadcast.sound_wants(snap, main_window.media.hidden_videos, main_window.media.fullscreen_video,
                        settings.hide_own_video);
  broadcast.viewer_wants(ctx, snap, settings.stream_quality, main_window.media.fullscreen_video);

  // Side effects of the frame: remembered channel, on-screen push-to-talk,
  // settings, closing, away and dropped files.
  if (online) session.remember_current_channel(snap);
  if (core_.screen_ptt) core_.screen_ptt->store(screen_ptt_held, std::memory_order_relaxed);
  step_ptt_while_muted(ctx, snap, now);
  step_settings_closed();
  step_close_to_tray(ctx);
  if (online) session.input_and_away(snap, uictx::had_input(ctx), now);
  // Offline too: a file dragged over the offline screen is told why it
  // cannot go (and a drop there sends nothing: no channel).
  step_dropped_files(ctx, snap);
  step_overlay_tiles(ctx, snap);
  // The board's window while connected and board_open is set.
  step_board_window(ctx, snap, online);

  // What this frame shows of the other threads' cells and the clock: the
  // tick asks for the next frame when that changes (no timer here builds
  // one). The snapshot goes back to the cache before the secondary windows
  // draw.
  step_shown(snap);
  frame_snapshot_ = nullptr;
  snapshot_cache.end_frame(std::move(*held));
  held.reset();
  step_overlay_windows(ctx, online);
  step_hotkey_grace(ctx);
  // A part's command that met a full queue, said as App::send says its own.
  if (core_.refused && core_.refused->exchange(false)) {
    main_window.notice = net::kCommandRefused;
    main_window.notice_until = now + kCommandRefusedNoticeS;
    ctx.repaint().request_repaint(ctx.viewport());
  }
}




void App::step_voice_on_latch(const state::StateSnapshot& s) {
  const bool b = broadcast.camera_worker || broadcast.screen_worker;
  if (b && !broadcast.voice_on_latch && !s.self_voice_active) send(net::cmd::SetVoiceActive{true});
  broadcast.voice_on_latch = b;
}




void App::step_history_copy() {
  // No revision step: the core reads these, the screens do not.
  core_.state->change_quietly([&](state::State& st) { st.copy_history_settings(settings); });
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


void App::step_dropped_files(uictx::Context& ctx, const state::StateSnapshot& s) {
  const bool in_channel = s.current_channel.has_value();
  auto [hovered, dropped] = ctx.read([](const uictx::FrameInput&, const uictx::ViewportInfo& v) {
    return std::pair(v.files_hovered, v.dropped_files);
  });
  if (hovered) {
    const uictx::Vec2 display = uictx::display_size(ctx);
    ui::show_overlay_area(ctx, uictx::Vec2{display.x / 2, display.y / 2}, ui::file_drop_hint_text(in_channel));
  }
  if (!in_channel || dropped.empty()) return;
  std::vector<std::string> paths;
  for (auto& p : dropped)
    if (p) paths.push_back(*p);
  if (!paths.empty()) files.queue_drafts(ctx, paths);
}

bool App::hotkey_typing_now(uictx::Context& ctx) const {
  // A field of the main window counts while that window has the input
  // focus; a field of another window of ours, while that one has it.
  const bool main_typing = uictx::viewport_focused(ctx) && seams.text_focus && seams.text_focus();
  return main_typing || (seams.other_window_text_focus && seams.other_window_text_focus());
}

void App::step_hotkey_grace(uictx::Context& ctx) {
  hotkey_typing_ = hotkey_typing_now(ctx);
  hotkeys().grace_until_ms.store(hotkey_typing_ ? seams.hotkey_clock_ms() + kHotkeyGraceMs : 0);
}

void App::renew_hotkey_grace(uictx::Context& ctx) {
  // Asked again, not taken from the last frame: a window of ours that
  // closed with its field holding the keyboard leaves that frame's answer
  // behind, and with no frame after it (the focus went to another program)
  // a renewal from it would keep the keys deaf for good. A field that
  // still holds the keyboard without frames keeps its grace ahead.
  hotkey_typing_ = hotkey_typing_now(ctx);
  if (hotkey_typing_) hotkeys().grace_until_ms.store(seams.hotkey_clock_ms() + kHotkeyGraceMs);
}

void App::step_ptt_while_muted(uictx::Context& ctx, const state::StateSnapshot& s, double now) {
  const std::uint32_t presses = hotkeys().ptt_presses.load();
  const bool key_pressed = presses != seen_ptt_presses_;
  seen_ptt_presses_ = presses;
  const bool screen_pressed = screen_ptt_held && !screen_ptt_was_held_;
  screen_ptt_was_held_ = screen_ptt_held;
  if (!(key_pressed || screen_pressed)) return;
  // Only where the press would have sent: on air, in push-to-talk mode.
  const bool vox = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::vox_enabled);
  if (!connected(s) || !s.self_voice_active || vox) return;
  // A microphone that did not open is told first: unmuting would not help.
  if (s.mic_failure)
    main_window.notice = ui::mic_failure_line(*s.mic_failure);
  else if (s.self_muted)
    main_window.notice = kPttWhileMuted;
  else
    return;
  main_window.notice_until = now + kPttMutedNoticeS;
  ctx.repaint().request_repaint(ctx.viewport());
}

}  // namespace app
