// The connection and event reactions of the per-frame update: each takes
// what it needs out of State under one short lock, asks its decision
// (lifecycle.h), and carries the actions out with the lock released.

#include <fstream>
#include <iterator>

#include "app/app.h"
#include "app/session/crash_upload.h"
#include "app/decoder_report_slot.h"
#include "app/session/lifecycle.h"
#include "app/link_guard.h"
#include "app/lifecycle_apply.h"
#include "clientlog/client_log.h"
#include "deeplink/join_request.h"
#include "linkcard/link_card.h"
#include "servers/server_address.h"
#include "theme/theme.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/channel_list/create_button.h"
#include "uictx/queries.h"
#include "video/vdec.h"

#include "clientlog/tags.h"

namespace app {

namespace {
constexpr double kNoticeShownS = 25.0;
constexpr double kPausedRepaintS = 0.200;

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void resume(App& app, uictx::Context& ctx, const BroadcastKind& kind) {
  if (app.seams.start_broadcast) {
    app.seams.start_broadcast(kind);
    return;
  }
  if (std::holds_alternative<BroadcastKind::Camera>(kind.what)) {
    app.start_camera_broadcast(ctx);
    return;
  }
  ui::ScreenBroadcastRequest r;
  if (const auto* region = std::get_if<BroadcastKind::ScreenRegion>(&kind.what)) r.region = region->rect;
  if (const auto* window = std::get_if<BroadcastKind::Window>(&kind.what)) {
    r.window_mode = true;
    r.window = window->handle;
  }
  app.start_screen_broadcast(ctx, r);
}

// The per-connection interface state that refers to the old connection.
void reset_after_loss(App& app) {
  auto& mw = app.main_window;
  app.channel_list.join_password.reset();
  mw.dialogs.password_prompt_channel.reset();
  mw.dialogs.password_prompt_message.reset();
  app.session.token_login_tried = false;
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
  app.composer.edit_target.reset();
  app.composer.reply_target.reset();
  mw.pending_confirm.reset();
}
}  // namespace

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
  session.members_requested = MembersRequested{};
  members.roles_requested.reset();  // the new connection is asked again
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

void connection_edges(App& app, uictx::Context& ctx, const state::StateSnapshot& s) {
  const EdgeActions a = decide_connection_edges(app.session, app.chanprefs, s);
  if (a.lost) {
    if (app.broadcast.kind) app.broadcast.paused = app.broadcast.kind;
    app.broadcast.kind.reset();
    app.broadcast.stop();
    reset_after_loss(app);
    // The next connected frame's members step asks again.
    app.session.members_requested = MembersRequested{};
  }
  if (a.came_up) {
    if (app.session.unconfirmed_previous_server) {
      // A link's server answered: it is the user's server from now on.
      app.session.unconfirmed_previous_server.reset();
      app.save_settings();
    }
    crash_report_upload(app.session.crash_file, app.core());
    app.pictures.avatars.requested.clear();  // the new connection is asked again
    app.session.connected_frame = app.frame_no;
    const auto tiles = app.shared_state()->read([](const state::State& st) { return st.overlay_tiles; });
    for (auto sender : tiles) ctx.repaint().request_repaint(uictx::overlay_tile_viewport(sender));
    // The members step of this frame already asked the new connection.
    const MembersRequested asked = app.session.members_requested;
    app.reset_connection_caches();
    app.session.members_requested = asked;
    app.session.remembered_channel.reset();
    app.session.last_input_at = uictx::input_time(ctx);
    app.session.auto_away = false;
    if (app.settings.avatar_path)
      if (auto bytes = read_file(*app.settings.avatar_path)) app.set_avatar(std::move(*bytes), *app.settings.avatar_path);
    if (a.join_password) app.channel_list.join_password = a.join_password;
    if (a.rejoin) app.send(*a.rejoin);
  }
}

void session_notices(App& app, uictx::Context& ctx, const state::StateSnapshot& s) {
  const SessionActions a = decide_session_notices(app.session, app.settings, app.broadcast.paused.has_value(), s);
  if (a.notice_changed) app.session.last_notice = s.notice;
  if (a.stop_for_notice) {
    app.broadcast.paused.reset();
    app.broadcast.stop();
    app.main_window.notice = *a.stop_for_notice;
    app.main_window.notice_until = uictx::input_time(ctx) + kNoticeShownS;
  }
  if (a.repaint_soon) ctx.repaint().request_repaint_after(ctx.viewport(), kPausedRepaintS);
  if (a.paused != SessionActions::Paused::Keep) {
    std::optional<BroadcastKind> taken = std::exchange(app.broadcast.paused, std::nullopt);
    if (taken && a.paused == SessionActions::Paused::Resume) resume(app, ctx, *taken);
  }
  app.session.return_seen = a.return_seen;
  if (a.token_login) {
    app.session.token_login_tried = true;
    app.session.token_login_pending = true;
    app.session.token_login_at = std::chrono::steady_clock::now();
    app.send(net::cmd::LoginWithToken{*a.token_login});
  }
}

void shared_state_events(App& app, uictx::Context& ctx, const state::StateSnapshot& s) {
  TakenEvents e = app.shared_state()->change_quietly([](state::State& st) {
    TakenEvents t;
    t.voice_active_to_save = std::exchange(st.voice_active_to_save, std::nullopt);
    t.token_update = std::exchange(st.token_update, state::TokenUpdate{});
    t.profile_update = std::exchange(st.profile_update, std::nullopt);
    t.pin_joined = std::exchange(st.pin_joined, std::nullopt);
    t.auth_url = std::exchange(st.auth_url, std::nullopt);
    t.missing_channel = std::exchange(st.missing_channel, std::nullopt);
    t.rename_notice = std::exchange(st.rename_notice, std::nullopt);
    return t;
  });
  const EventActions a = decide_shared_state_events(
      app.session, app.settings,
      EventInputs{app.applied_accent, app.theme_accent, app.header.theme_key, app.login.offer_opened, app.login.profile_pending},
      s, e);
  auto& set = app.settings;
  bool save = a.save_settings;
  if (a.voice_active) set.voice_active = *a.voice_active;
  if (a.token_changed) {
    set.auth_token = a.auth_token;
    if (a.clear_account_email) set.account_email.reset();
  }
  if (a.profile) {
    set.bio = a.profile->bio;
    set.accent_idx = a.profile->accent;
  }
  if (a.set_accent) {
    app.applied_accent = *a.set_accent;
    theme::set_accent(ctx, *a.set_accent);
  }
  if (a.anim_changed) {
    // The header plays the sheet from this frame's input time.
    auto& header = app.header;
    header.theme_key = a.anim_key;
    if (a.anim_start)
      header.theme_animation = ui::ThemeIconAnimation{a.anim_code, uictx::input_time(ctx)};
    else
      header.theme_animation.reset();
  }
  if (a.joined) {
    app.chanprefs.channel_joined(a.joined->name, a.joined->password);
    app.main_window.dialogs.create_channel_open = false;
    app.channel_list.pin_input.clear();
  }
  if (a.open_auth_url) (void)app.open_link(*a.open_auth_url, app.session.oauth_host);
  if (a.offer_opened) app.login.offer_opened = true;
  if (a.open_offer_url) (void)app.open_link(*a.open_offer_url, web_origin_host());
  if (a.forget) app.chanprefs.channel_forgotten(*a.forget);
  if (a.rename) app.chanprefs.channel_renamed(a.rename->old_name, a.rename->new_name);
  if (a.onboarding) {
    set.onboarding_done = true;
    save = true;
    if (a.onboarding_open_create) {
      ui::open_create_dialog(app.main_window.dialogs.create_channel_open, app.channel_list.forms);
      app.channel_list.pin_input.clear();
    }
  }
  if (a.account_email) {
    set.account_email = *a.account_email;
    save = true;
  }
  if (a.save_profile) app.send(*a.save_profile);
  if (a.clear_profile_pending) app.login.profile_pending = false;
  if (a.clear_token_login_pending) app.session.token_login_pending = false;
  if (a.token_invalid) {
    set.auth_token.reset();
    set.account_email.reset();
    save = true;
  }
  if (save) app.save_settings();
}

bool join_request_intake(App& app, uictx::Context& ctx) {
  // A link that a second instance left for this one replaces an earlier
  // invite, and the window comes out of the tray or taskbar to the front.
  auto invite = deeplink::take_join_request();
  if (!invite) return false;
  app.session.pending_invite = std::move(*invite);
  app.session.invite_switching = false;
  ctx.send_viewport_command(uictx::viewport_cmd::Visible{true});
  ctx.send_viewport_command(uictx::viewport_cmd::Focus{});
  ctx.repaint().request_repaint(ctx.viewport());
  return true;
}

void invite_handover(App& app, uictx::Context& ctx) {
  join_request_intake(app, ctx);
  // A link's server is outside input: it goes through the same check as a
  // typed address before anything dials or saves it. A refused link is
  // dropped, last_server stays as it was, and the log says why (the reason
  // only: the refused text itself may hold anything).
  if (app.session.pending_invite && app.session.pending_invite->server && !app.session.pending_invite->server->empty()) {
    auto checked = servers::check_server_address(*app.session.pending_invite->server);
    if (!checked) {
      clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "приглашение отклонено: ">() + checked.error());
      app.main_window.notice = "Приглашение отклонено: " + checked.error();
      app.main_window.notice_until = uictx::input_time(ctx) + kNoticeShownS;
      app.session.pending_invite.reset();
      app.session.invite_switching = false;
      return;
    }
    *app.session.pending_invite->server = std::move(*checked);
  }
  const InviteActions a = decide_invite(app.session, app.frame_snapshot());
  if (a.connect) {
    bool confirmed = true;
    if (a.store_server) {
      // The file keeps the user's server until the link's one answers.
      if (!app.session.unconfirmed_previous_server) app.session.unconfirmed_previous_server = app.settings.last_server;
      app.settings.last_server = *app.session.pending_invite->server;
      confirmed = false;
    }
    app.connect(confirmed);
    app.session.invite_switching = true;
    return;
  }
  if (!a.consume) return;
  deeplink::InviteLink taken = std::move(*app.session.pending_invite);
  app.session.pending_invite.reset();
  app.session.invite_switching = false;
  auto& mw = app.main_window;
  if (a.join_password) app.channel_list.join_password = a.join_password;
  if (a.open_prompt) {
    mw.dialogs.password_prompt_channel = *a.open_prompt;
    mw.dialogs.password_prompt_message.reset();
    app.channel_list.password_input.clear();
  }
  if (a.send) app.send(*a.send);
  if (a.join_by_name) {
    if (a.save_password) app.chanprefs.set_password(a.save_password->first, a.save_password->second);
    app.send(net::cmd::JoinChannelByName{taken.channel, app.chanprefs.password(taken.channel)});
  }
}

void video_decoder_report(App& app) {
  // Waiting diagnostic reports of the decoder go to the server as
  // feedback of kind 1, without a picture.
  if (auto text = DecoderReportSlot::process().take()) app.send(net::cmd::Feedback{std::move(*text), std::nullopt, 1});
  if (auto text = video::vdec::take_diag_report()) app.send(net::cmd::Feedback{std::move(*text), std::nullopt, 1});
}

void password_and_join_denial(App& app, uictx::Context&) {
  const auto denied = app.shared_state()->take(&state::State::join_denied);
  const PasswordActions a = decide_password_and_join_denial(app.channel_list.join_password, app.chanprefs, app.frame_snapshot(), denied);
  auto& mw = app.main_window;
  if (a.save_password) app.chanprefs.set_password(a.save_password->first, a.save_password->second);
  if (a.confirmed) {
    app.channel_list.join_password.reset();
    mw.dialogs.password_prompt_channel.reset();
    mw.dialogs.password_prompt_message.reset();
    app.channel_list.password_input.clear();
  }
  if (a.drop_password) {
    app.chanprefs.scope_entry().passwords.erase(*a.drop_password);
    (void)app.chanprefs.save();
  }
  if (a.open_prompt) {
    app.channel_list.join_password.reset();
    mw.dialogs.password_prompt_channel = a.open_prompt->first;
    mw.dialogs.password_prompt_message = a.open_prompt->second;
    app.channel_list.password_input.clear();
  }
}

void channel_emblem_upload(App& app) {
  const auto id = decide_channel_emblem_upload(app.files.pending_emblem(), app.frame_snapshot());
  if (!id) return;
  app.files.upload_pending_emblem(app.frame_snapshot());
}

void remember_current_channel(App& app, const state::StateSnapshot& s) {
  const auto name = decide_remember_current_channel(s);
  // Only when the user came into another channel: in the frame of a leave
  // the snapshot still shows the channel being left.
  const std::optional<std::uint32_t> now =
      s.current_channel ? std::optional(resolve_channel(s, *s.current_channel)) : std::nullopt;
  if (now == app.session.remembered_channel) return;
  app.session.remembered_channel = now;
  if (!name) return;
  app.chanprefs.set_last_channel(*name);
  app.chanprefs.subscribe(*name);
}

bool App::open_link(const std::string& url, std::string_view allowed_host) {
  const LinkCheck check = check_link(url, allowed_host);
  if (!check.open) {
    clientlog::append_line(refused_link_line(check));
    return false;
  }
  if (!seams.launch || !seams.launch("xdg-open", url)) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kUi, "ссылку открыть нечем: xdg-open не запустился">());
    return false;
  }
  return true;
}

}  // namespace app
