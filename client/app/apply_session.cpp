// What the session's reactions return, carried into the screens' states and
// the other parts (session/session.h's SessionShows), and the caches a new
// connection empties.

#include <utility>

#include "app/app.h"
#include "linkcard/link_card.h"
#include "theme/theme.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/channel_list/create_button.h"
#include "uictx/queries.h"

namespace app {

void App::apply_session(uictx::Context& ctx, const SessionShows& shows) {
  const double now = uictx::input_time(ctx);
  auto& mw = main_window;
  using Move = SessionShows::BroadcastMove;
  switch (shows.broadcast) {
    case Move::Keep:
      break;
    case Move::Pause:  // kept to start again when the connection is back
      if (broadcast.kind) broadcast.paused = broadcast.kind;
      broadcast.kind.reset();
      broadcast.stop();
      break;
    case Move::Stop:
      broadcast.paused.reset();
      broadcast.stop();
      break;
    case Move::DropPaused:
      broadcast.paused.reset();
      break;
    case Move::Resume:
      if (std::optional<BroadcastKind> taken = std::exchange(broadcast.paused, std::nullopt)) {
        if (seams.start_broadcast) {
          seams.start_broadcast(*taken);
        } else if (std::holds_alternative<BroadcastKind::Camera>(taken->what)) {
          start_broadcast(ctx);
        } else {
          ui::ScreenBroadcastRequest r;
          if (const auto* region = std::get_if<BroadcastKind::ScreenRegion>(&taken->what)) r.region = region->rect;
          if (const auto* window = std::get_if<BroadcastKind::Window>(&taken->what)) {
            r.window_mode = true;
            r.window = window->handle;
          }
          start_broadcast(ctx, r);
        }
      }
      break;
  }
  if (shows.notice) {
    mw.notice = shows.notice->text;
    mw.notice_until = now + shows.notice->seconds;
  }
  if (shows.close_connection_dialogs) {
    // The per-connection interface state that refers to the old connection.
    channel_list.join_password.reset();
    mw.dialogs.password_prompt_channel.reset();
    mw.dialogs.password_prompt_message.reset();
    mw.dialogs.pin_window_channel.reset();
    mw.dialogs.pin_requested_at.reset();
    mw.dialogs.proxy_window_channel.reset();
    mw.dialogs.roles_editor.reset();
    mw.dialogs.edit_channel_id.reset();
    mw.dialogs.create_room_channel.reset();
    mw.dialogs.create_channel_open = false;
    mw.media.photo_view.reset();
    mw.media.fullscreen_video.reset();
    mw.dialogs.pinned_open = false;
    mw.dialogs.gallery_open = false;
    composer.edit_target.reset();
    composer.reply_target.reset();
    mw.pending_confirm.reset();
  }
  if (shows.new_connection) {
    pictures.avatars.requested.clear();  // the new connection is asked again
    const auto tiles = core().state->read([](const state::State& st) { return st.overlay_tiles; });
    for (auto sender : tiles) ctx.repaint().request_repaint(uictx::overlay_tile_viewport(sender));
    reset_connection_caches();
  }
  if (shows.avatar) set_avatar(shows.avatar->first, shows.avatar->second);
  if (shows.clear_join_password) channel_list.join_password.reset();
  if (shows.join_password) channel_list.join_password = shows.join_password;
  if (shows.close_password_prompt) {
    mw.dialogs.password_prompt_channel.reset();
    mw.dialogs.password_prompt_message.reset();
    channel_list.password_input.clear();
  }
  if (shows.open_password_prompt) {
    mw.dialogs.password_prompt_channel = shows.open_password_prompt->channel;
    mw.dialogs.password_prompt_message = shows.open_password_prompt->message;
    channel_list.password_input.clear();
  }
  if (shows.accent) {
    applied_accent = *shows.accent;
    theme::set_accent(ctx, *shows.accent);
  }
  if (shows.theme_animation_changed) {
    // The header plays the sheet from this frame's input time.
    header.theme_key = shows.theme_key;
    if (shows.theme_animation)
      header.theme_animation = ui::ThemeIconAnimation{*shows.theme_animation, now};
    else
      header.theme_animation.reset();
  }
  if (shows.channel_joined) {
    mw.dialogs.create_channel_open = false;
    channel_list.pin_input.clear();
  }
  if (shows.open_create_channel) {
    ui::open_create_dialog(mw.dialogs.create_channel_open, channel_list.forms);
    channel_list.pin_input.clear();
  }
  if (shows.offer_opened) login.offer_opened = true;
  if (shows.profile_sent) login.profile_pending = false;
  if (shows.raise_window) {
    ctx.send_viewport_command(uictx::viewport_cmd::Visible{true});
    ctx.send_viewport_command(uictx::viewport_cmd::Focus{});
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (shows.repaint_after) ctx.repaint().request_repaint_after(ctx.viewport(), *shows.repaint_after);
}

void App::reset_connection_caches() {
  channel_list.emblem_requested.clear();
  // The old connection's streams: the textures go with the renderer's
  // release two frames after the connection came up.
  broadcast.video_textures.clear();
  broadcast.video_seq.clear();
  broadcast.video_painted_at.clear();
  broadcast.video_held.clear();
  broadcast.video_order.clear();
  broadcast.quality_requests.clear();
  broadcast.wants.last_wanted.clear();
  files.forget_downloads();
  // The new connection is asked again (the session keeps its own members
  // request: this frame's members step already asked the new one).
  members.roles_requested.reset();
  // The message list measures and links again (a key no list has), and
  // the link cards of the old connection go with their pictures.
  chat.list_view_key = ui::ListViewKey{0u, ""};
  linkcard::clear_cache(pictures.link_cards);
  // Thumbnails by the old server's file ids, and the choices made for the
  // old server's user ids: a file or member of this connection may carry
  // one of those ids. The mixer forgets the stream volumes with them.
  pictures.thumbs.entries.clear();
  main_window.media.hidden_videos.clear();
  broadcast.stream_sound_off.clear();
  broadcast.stream_volume.clear();
  if (core_.voice_prefs) core_.voice_prefs->replace_stream_volumes({});
  main_window.media.photo_texture.reset();
  main_window.media.photo_texture_id.reset();
  // A photo that failed on the old connection may arrive whole on this one.
  main_window.media.photo_failed.clear();
  // The viewers' wants are the interface's own, so no revision step.
  core_.state->change_quietly([](state::State& st) { st.quality_wanted.clear(); });
  // The decoder's maps, each under its own lock.
  auto clear = [](auto& table) {
    if (!table) return;
    std::lock_guard lock(table->mutex);
    table->map.clear();
  };
  clear(broadcast.video_tables.latest);
  clear(broadcast.video_tables.arrivals);
  clear(broadcast.video_tables.requests);
}

}  // namespace app
