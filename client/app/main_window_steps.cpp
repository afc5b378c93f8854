// The main window's step of the frame: the one Escape press of the frame,
// the inputs of every screen it lays out, the chat centre's bookkeeping,
// decide and draw; what the draws returned goes to apply_main_window
// (apply_main_window.cpp), which hands each screen's intents to its own
// apply_<screen>.cpp.

#include "app/app.h"
#include "ui/main_window/auto_copy.h"
#include "app/pick_steps.h"
#include "audio/base/wire_clock.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

namespace app {

// Each cell read once, on its own: a frame may show two publications' values.
ui::VoiceDelayFigures read_voice_delay(const audio::VoiceDelayBreakdown& d) {
  constexpr auto o = std::memory_order_relaxed;
  return ui::VoiceDelayFigures{d.avg_lateness.load(o), d.p95_lateness.load(o), d.buffer_fill.load(o),
                               d.buffer_target.load(o), d.output_buffer.load(o), d.total.load(o),
                               d.published_at.load(o)};
}

void App::step_screens(uictx::Context& ctx, const state::StateSnapshot& s) {
  auto& mw = main_window;
  const double now = uictx::input_time(ctx);
  // The frame's one Escape: taken once here, so no later query of the frame
  // sees it again. While a confirmation is pending it is that dialog's
  // cancel and closes nothing else; otherwise it closes every dialog that
  // reacts to it.
  const bool escape_pressed = uictx::escape_pressed_in(ctx);
  const bool escape = !mw.pending_confirm && escape_pressed;
  frame_escape_ = escape_pressed;
  frame_confirm_pending_ = mw.pending_confirm.has_value();
  const uictx::Vec2 display = uictx::display_size(ctx);

  ui::MainWindowInputs in;
  in.display_size = display;
  in.frame.width = display.x;
  in.frame.now = now;
  in.frame.picker_requested = session.picker_requested();
  in.frame.token_saved = settings.auth_token.has_value();
  if (session.token_login_at()) in.frame.token_login_elapsed = std::chrono::steady_clock::now() - *session.token_login_at();
  in.dialogs.escape = escape;
  in.confirm_escape = mw.pending_confirm && escape_pressed;
  in.ptt.vox_enabled = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::vox_enabled);
  in.ptt.mic_level = core_.voice_level ? core_.voice_level->load(std::memory_order_relaxed) : 0.0f;
  in.ptt.delay = read_voice_delay(audio::voice_delay_breakdown());
  in.ptt.now_ms = audio::now_ms();
  in.ptt.accent = theme::accent();
  // The voice bar: the deafened flag under the voice settings' lock, the
  // broadcast's worker and its running flag, a broadcast held for the return.
  in.voice_bar.deafened = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::deafened);
  if (BroadcastWorker* w = broadcast.worker()) in.voice_bar.broadcast_running = w->running();
  in.voice_bar.broadcast_paused = broadcast.paused.has_value();
  in.voice_bar.accent = theme::accent();
  if (const auto& draft = files.draft()) {
    in.dialogs.attachment_queue = draft->queue.size();
    in.dialogs.attachment_view = ui::decide_attachment_dialog(*draft);
  }
  in.dialogs.steady_now = std::chrono::steady_clock::now();
  in.dialogs.last_server = settings.last_server;
  in.media = broadcast.media_inputs(main_window.media);
  in.dialogs.wall_now_ms = seams.wall_clock_ms();
  if (auto it = chanprefs.servers.find(chanprefs.scope); it != chanprefs.servers.end()) {
    in.channels.prefs.subscribed = it->second.subscribed;
    in.channels.prefs.favorite = it->second.favorite;
    in.channels.prefs.passwords = it->second.passwords;
  }
  in.channels.last_server = settings.last_server;
  in.channels.now_ms = static_cast<std::int64_t>(seams.wall_clock_ms());
  step_offline_inputs(ctx, s, in);
  in.channels.servers.last_server = settings.last_server;
  in.channels.servers.now = seams.servers_clock ? seams.servers_clock() : std::chrono::steady_clock::now();
  in.channels.servers.normalize = [](std::string_view a) { return servers::normalize_addr(a); };
  in.channels.servers.web_domain = std::string(service::kWebDomain);
  in.header = header_inputs(s, in.channels.prefs, now, escape_pressed);
  in.header_pictures.emblems = ui::EmblemPictures(pictures.header_emblems);
  in.header_pictures.theme_icons = &pictures.theme_icons;
  in.chat = chat_inputs(ctx);
  if (frame_snapshot_) in.video_grid = broadcast.grid_inputs(*frame_snapshot_, applied_accent);
  // The feedback dialog: a screenshot being picked (App's), the log it may attach.
  in.dialogs.feedback.now = now;
  in.dialogs.feedback.shot_busy = picks.feedback_shot_busy();
  in.dialogs.feedback.log_path = ui::client_log_path();
  // The members column: its clocks, the mutes copied once, the invite's
  // server and passwords, the board flag read under the lock, its seams.
  in.members.now = now;
  in.members.now_ms = seams.wall_clock_ms();
  // The mutes and gains copied once a frame, under one lock.
  if (core_.voice_prefs)
    core_.voice_prefs->read([&](const state::VoicePrefs& p) {
      in.members.local_mutes = p.muted_users;
      in.members.user_gains = p.user_volumes;
      return 0;
    });
  for (const auto& [id, picture] : broadcast.video_textures) in.members.video_users.insert(id);
  in.members.hidden_videos = mw.media.hidden_videos;
  in.members.last_server = settings.last_server;
  in.members.passwords = in.channels.prefs.passwords;
  in.members.invite_copied_at = ctx.memory().get<double>("invite_copied_at");
  if (core_.state) in.members.board_open = core_.state->read([](const state::State& st) { return st.board_open; });
  in.members.accent = theme::accent();
  in.members.art = &pictures.art;
  in.members.avatars = ui::AvatarPictures(pictures.avatars, now);
  in.dialogs.avatars = in.members.avatars;  // the comment rows' pictures, from the same cache

  // The channel-proxy window: its form filled from the channel's entry
  // before the window decides, and the local proxy section's inputs.
  if (mw.dialogs.proxy_window_channel) {
    const std::uint32_t channel = ui::resolve_room(s, *mw.dialogs.proxy_window_channel);
    ui::fill_proxy_form(mw.dialogs.proxy_form, ui::proxy_entry_of(s, channel), channel, ui::may_manage_channel(s, channel));
    local_proxy.section_inputs(in.dialogs.proxy_local);
  }

  // The states above as the main window's decide and draw take them.
  const ui::MainWindowParts parts{main_window, channel_list, chat, composer, header, members, dm, feedback};
  const ui::MainFrame frame = ui::decide_main_frame(s, parts, in.frame);
  if (frame.notice_expired) mw.notice.reset();
  if (frame.screen == ui::MainScreen::Main && frame.centre == ui::MainCentre::Chat) {
    if (ui::switch_chat_channel(chat, composer, s.current_channel)) ctx.memory().set<double>("chat_switch_at", now);
    ui::note_seen_mark(chat, s);
  }
  if (mw.notice) ctx.repaint().request_repaint_after(ctx.viewport(), 0.5);

  std::optional<std::string> toast;
  if (frame.screen == ui::MainScreen::Main) toast = ui::step_auto_copy(ctx, now);

  ui::MainWindowView view = ui::decide_main_window(s, parts, in);
  view.copy_toast = std::move(toast);
  ui::MainWindowIntents intents = ui::draw_main_window(ctx, view, parts);
  for (auto id : view.dialogs.closed)
    if (auto c = ui::close_dialog(mw, id)) send(std::move(*c));
  if (view.dialogs.attachment_cancelled) intents.dialogs.attachment.cancel = true;
  apply_picks(*this, ctx, intents);
  apply_media(ctx, view.media, intents.media);
  apply_main_window(ctx, s, std::move(intents));
}

}  // namespace app
