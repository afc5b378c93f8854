// The main window's steps of the frame: the one Escape press of the frame,
// the chat centre's bookkeeping, decide and draw, and what App does with the
// intents (commands, closed dialogs, the attachment and poll answers, the
// confirmed action).

#include <algorithm>
#include <array>
#include <chrono>

#include <openssl/rand.h>

#include "app/app.h"
#include "ui/video/video_tiles.h"
#include "ui/video/video_texture.h"
#include "app/local_proxy.h"
#include "app/pick_steps.h"
#include "net/session/outgoing_lines.h"
#include "app/files/file_steps.h"
#include "dm_media/dm_media.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "imgui.h"
#include "state/lossy_utf8.h"
#include "ui/channel_list/create_button.h"
#include "ui/common/helpers.h"
#include "ui/common/memory_keys.h"
#include "ui/main_window/auto_copy.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"
#include "app/voice_delay.h"
#include "audio/mixer.h"
#include "audio/wire_clock.h"
#include "state/voice_prefs.h"
#include "theme/palette.h"
#include "servers/servers.h"
#include "service_constants.h"
#include "textures/textures.h"

namespace app {

namespace {
// The application's card map behind the chat's shelf (read under the map's
// lock). It lives here, not in the chat screen, which must not link the
// card fetcher and the network core behind it.
class CardMapShelf final : public ui::LinkCardShelf {
 public:
  explicit CardMapShelf(linkcard::SharedCardMap map) : map_(std::move(map)) {}
  std::optional<linkcard::LinkCard> card(const std::string& link) const override { return linkcard::card(map_, link); }

 private:
  linkcard::SharedCardMap map_;
};
}  // namespace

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
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  ui::MainWindowInputs in;
  in.display_size = uictx::Vec2{display.x, display.y};
  in.frame.width = display.x;
  in.frame.now = now;
  in.frame.picker_requested = session.picker_requested;
  in.frame.token_saved = settings.auth_token.has_value();
  if (session.token_login_at) in.frame.token_login_elapsed = std::chrono::steady_clock::now() - *session.token_login_at;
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
  if (files.draft) {
    in.dialogs.attachment_queue = files.draft->queue.size();
    in.dialogs.attachment_view = ui::decide_attachment_dialog(*files.draft);
  }
  in.dialogs.steady_now = std::chrono::steady_clock::now();
  in.dialogs.last_server = settings.last_server;
  in.media = media_inputs();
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
  if (frame_snapshot_) in.video_grid = video_grid_inputs();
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

  step_proxy_window_inputs(s, in.dialogs);

  const ui::MainWindowParts parts = screen_parts();
  const ui::MainFrame frame = ui::decide_main_frame(s, parts, in.frame);
  if (frame.notice_expired) mw.notice.reset();
  if (frame.screen == ui::MainScreen::Main && frame.centre == ui::MainCentre::Chat) {
    if (ui::switch_chat_channel(chat, composer, s.current_channel)) ctx.memory().set<double>("chat_switch_at", now);
    ui::note_seen_mark(chat, s);
  }
  if (mw.notice) ctx.repaint().request_repaint_after(ctx.viewport(), 0.5);

  std::optional<std::string> toast;
  if (frame.screen == ui::MainScreen::Main) toast = step_auto_copy(ctx, now);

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

void App::step_proxy_window_inputs(const state::StateSnapshot& s, ui::DialogHostInputs& in) {
  auto& d = main_window.dialogs;
  if (!d.proxy_window_channel) return;
  // The form is filled from the channel's entry before the window decides.
  const std::uint32_t channel = ui::resolve_room(s, *d.proxy_window_channel);
  ui::fill_proxy_form(d.proxy_form, ui::proxy_entry_of(s, channel), channel, ui::may_manage_channel(s, channel));
  ui::LocalProxyInputs& l = in.proxy_local;
  if (const LocalListener* listener = local_listener(*this)) {
    l.port = listener->port();
    l.stats = listener->stats();
    // Both reads only while a listener runs: the section shows them then.
    l.system = proxy_diag.system_proxy_view();
    l.refusal = proxy_diag.last_proxy_refusal();
  }
  l.sysproxy_applied = session.sysproxy_applied;
  l.desktop_settings = seams.proxy.desktop_settings;
}

void App::apply_proxy_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::DialogHostIntents& dialogs) {
  if (!dialogs.proxy) return;
  // What the requests change (the status line, the form's case, the
  // listener's section) shows in the next frame, which nothing else asks for.
  if (*dialogs.proxy != ui::ProxyWindowRequests{}) ctx.repaint().request_repaint(ctx.viewport());
  const bool closed =
      std::find(dialogs.closed.begin(), dialogs.closed.end(), ui::DialogId::ChannelProxy) != dialogs.closed.end();
  const std::uint32_t channel = dialogs.proxy_channel;
  auto effects = ui::apply_proxy_window_requests(main_window.dialogs.proxy_form, channel,
                                                 ui::proxy_entry_of(s, channel), *dialogs.proxy, !closed);
  for (auto& c : effects.commands) send(std::move(c));
  if (effects.route) set_proxy_route(*this, s, channel, *effects.route);
  if (effects.system_proxy) set_system_proxy_wanted(*this, *effects.system_proxy);
  // The closing itself is the dialog host's (the closed list below).
}

ui::ChatInputs App::chat_inputs(uictx::Context& ctx) {
  ui::ChatInputs in;
  in.now = uictx::input_time(ctx);
  in.wall_ms = static_cast<std::int64_t>(seams.wall_clock_ms());
  if (core_.voice_prefs) in.spoke_off_air_ms = core_.voice_prefs->get(&state::VoicePrefs::spoke_off_air_ms);
  in.local_proxy_port = session.local_proxy_port;
  in.search_query = header.search_text;  // the header edits it, the list filters by it
  in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
  in.cards = std::make_shared<const CardMapShelf>(pictures.link_cards);
  in.avatars = ui::AvatarPictures(pictures.avatars, in.now);
  in.art = &pictures.art;
  in.files = file_card_inputs(*this);
  in.memo = memo_view(*this, ctx);
  in.steady_now = std::chrono::steady_clock::now();
  in.recent_emoji = settings.recent_emoji;
  in.dm_photos = &pictures.dm_photos;
  in.dm_encrypt_files = settings.dm_encrypt_files;
  // The DM photo button's chooser (app::apply_picks opens it): made here
  // when no other picker has made it yet.
  if (!files.dialog)
    files.dialog = platform::make_zenity_file_dialog(
        [repaint = ctx.shared().repaint] { repaint->request_repaint(repaint->current()); });
  in.dm_photo_busy = picks.dm_photo_busy();
  return in;
}

ui::VideoGridInputs App::video_grid_inputs() const {
  ui::VideoGridInputs in;
  const state::StateSnapshot& s = *frame_snapshot_;
  in.own_id = s.own_user;
  for (const auto& u : s.user_list)
    if (s.current_channel && u.channel_id == *s.current_channel) in.member_names[u.user_id] = u.nickname;
  in.theme = s.current_theme;
  in.order = broadcast.video_order;
  in.textures = &broadcast.video_textures;
  in.own_preview = ui::own_preview_picture(broadcast.own_video_texture);
  if (broadcast.video_tables.requests) {
    // Copied under the table's lock, so the draw holds no lock of the decoder's.
    auto& table = *broadcast.video_tables.requests;
    std::lock_guard lock(table.mutex);
    for (auto id : in.order)
      if (auto it = table.map.find(id); it != table.map.end()) in.requests[id] = it->second;
  }
  in.stream_sound_off = broadcast.stream_sound_off;
  in.stream_volume = broadcast.stream_volume;
  in.accent = theme::accent_colour(applied_accent);
  return in;
}

void App::apply_video_grid(uictx::Context& ctx, const ui::VideoGridIntents& out) {
  if (out.fullscreen) {
    main_window.media.fullscreen_video = out.fullscreen;
    ctx.repaint().request_repaint(ctx.viewport());  // the full-screen view shows from the next frame
  }
  if (out.sound) apply_stream_sound(out.sound->first, out.sound->second);
  apply_own_tile(out.open_picker, out.stop_broadcast);
}

std::optional<std::string> App::step_auto_copy(uictx::Context& ctx, double now) {
  auto& mem = ctx.memory();
  const bool released = uictx::button_released(ctx, uictx::PointerButton::Primary);
  const auto step = ui::decide_auto_copy(mem.get<bool>("autocopy_pending").value_or(false),
                                         mem.get<bool>("selecting").value_or(false), released,
                                         mem.get<double>("autocopy_at"), now);
  if (step.copy_now) {
    mem.remove<bool>("autocopy_pending");
    if (auto text = mem.get<std::string>("selection_text")) ImGui::SetClipboardText(text->c_str());
    ui::show_default_copy_toast(ctx, "autocopy_at", now);
  }
  if (step.mark_pending) {
    mem.set<bool>("autocopy_pending", true);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (step.clear_toast) ui::clear_copy_toast(ctx, "autocopy_at");
  if (!step.show_toast) return std::nullopt;
  ctx.repaint().request_repaint_after(ctx.viewport(), ui::kCopyToastRepaintS);
  return ui::copy_toast_text(ctx).value_or(std::string(ui::kDefaultCopyToastText));
}

ui::ChannelHeaderInputs App::header_inputs(const state::StateSnapshot& s, const ui::ChannelPrefsView& prefs, double now,
                                           bool escape) {
  ui::ChannelHeaderInputs h;
  h.last_server = settings.last_server;
  h.proxy_running = session.local_proxy != nullptr;
  h.last_server_normalized = servers::normalize_addr(settings.last_server);
  for (const auto& srv : s.server_list)
    h.known_servers.push_back({servers::normalize_addr(srv.entry.host + ":" + std::to_string(srv.entry.port)),
                               srv.entry.name.empty() ? srv.entry.host : srv.entry.name});
  h.web_domain = std::string(service::kWebDomain);
  h.prefs = prefs;
  h.accent = theme::accent();
  h.now = now;
  h.escape = escape;
  // The deafened flag is the voice engine's, read under its lock.
  h.deafened = core_.voice_prefs && core_.voice_prefs->get(&state::VoicePrefs::deafened);
  h.return_channel = s.desired_label;
  return h;
}

void App::apply_header(uictx::Context& ctx, ui::ChannelHeaderIntents& h) {
  auto& mw = main_window;
  ui::apply_channel_header(header, channel_list.emblem_requested, dm.dm_list_open, dm.open_dm, h);
  if (h.open_media) mw.dialogs.gallery_open = true;  // the header's media button opens the media window
  // The PIN button's request goes through request_channel_pin, with the window.
  if (h.pin_dialog_channel) {
    const net::NetCommand pin{net::cmd::RequestChannelPin{*h.pin_dialog_channel, false}};
    h.commands.erase(std::remove(h.commands.begin(), h.commands.end(), pin), h.commands.end());
  }
  for (auto& c : h.commands) send(std::move(c));
  if (h.pin_dialog_channel) request_channel_pin(*h.pin_dialog_channel);
  if (h.proxy.proxy_panel) app::open_channel_proxy_panel(*this, *h.proxy.proxy_panel);
  // The globe's switch; without a current channel no flag is written.
  if (h.proxy.proxy_switch && frame_snapshot_)
    app::set_proxy_route(*this, *frame_snapshot_, ui::resolve_header_channel(*frame_snapshot_), *h.proxy.proxy_switch,
                         uictx::input_time(ctx));
  if (h.pick_server && *h.pick_server != servers::normalize_addr(settings.last_server)) {
    settings.last_server = *h.pick_server;
    connect();
  }
  if (h.emblem.request) ctx.repaint().request_repaint(ctx.viewport());
  fetch_emblems(ctx, h.emblem.wanted_emblems);
  fetch_theme_icons(ctx, h.emblem.wanted_theme_icons);
}

void App::apply_voice_bar(ui::VoiceBarIntents& bar) {
  for (auto& c : bar.commands) send(std::move(c));
  // Deafen flips the voice engine's flag as the hotkey does, and State's
  // copy the screens draw from; no command, no tone.
  if (bar.toggle_deafen && core_.voice_prefs) {
    const bool deafened = core_.voice_prefs->toggle(&state::VoicePrefs::deafened);
    if (core_.state) core_.state->change_without_repaint([&](state::State& st) { st.self_deafened = deafened; });
  }
  if (bar.stop_broadcast) broadcast.stop();
  if (bar.toggle_picker) broadcast.picker_open = !broadcast.picker_open;
  if (bar.open_settings) settings_open = true;
  // Leaving: the broadcast ends before the server hears of it, then the
  // offline screen with the picker, then the disconnect.
  if (bar.leave_server) {
    broadcast.stop();
    session.picker_requested = true;
    send(net::cmd::Disconnect{});
  }
}

void App::apply_main_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents intents) {
  auto& mw = main_window;
  // The header and the channel rows decide from the same emblem map in the
  // same frame: when a row asks for the version too, the header's request goes.
  if (auto v = intents.header.emblem.store_version;
      v && std::find(intents.channel_list.emblem_requested.begin(), intents.channel_list.emblem_requested.end(), *v) !=
               intents.channel_list.emblem_requested.end()) {
    auto& hc = intents.header.commands;
    hc.erase(std::remove(hc.begin(), hc.end(), net::NetCommand(net::cmd::RequestChannelEmblem{v->first})), hc.end());
  }
  apply_header(ctx, intents.header);
  // The header's channel menu acts as the channel list's does.
  if (intents.header.menu_action && !intents.channel_list.menu_action)
    intents.channel_list.menu_action = std::move(intents.header.menu_action);
  // The bar re-decides the on-screen push-to-talk flag every frame; a
  // screen without the bar releases it.
  screen_ptt_held = intents.ptt_held;
  for (auto& c : intents.commands) send(std::move(c));
  apply_voice_bar(intents.voice_bar);
  apply_members_column(ctx, intents.members);
  apply_dm_centre(ctx, intents.dm_centre);
  apply_chat(ctx, intents.chat);
  apply_video_grid(ctx, intents.video_grid);
  if (intents.notice_dismissed) mw.notice.reset();
  if (intents.toggle_narrow_channels) mw.frame.narrow_channels_open = !mw.frame.narrow_channels_open;
  if (intents.toggle_narrow_members) mw.frame.narrow_members_open = !mw.frame.narrow_members_open;
  // At most one narrow panel is open: the one just opened closes the other.
  if (intents.toggle_narrow_channels && mw.frame.narrow_channels_open) mw.frame.narrow_members_open = false;
  if (intents.toggle_narrow_members && mw.frame.narrow_members_open) mw.frame.narrow_channels_open = false;
  if (intents.picker_requested) session.picker_requested = true;
  apply_offline_intents(intents);
  if (intents.clear_auto_away) session.auto_away = false;
  apply_channel_list(ctx, s, intents.channel_list);
  apply_dialogs(ctx, s, intents);

  if (intents.confirm == ui::ConfirmDecision::Cancelled) mw.pending_confirm.reset();
  if (intents.confirm == ui::ConfirmDecision::Confirmed && mw.pending_confirm) {
    const ui::ConfirmKind kind = std::move(*mw.pending_confirm);
    mw.pending_confirm.reset();
    for (auto& e : ui::confirm_dispatch(kind, s, chanprefs.last_channel())) {
      if (auto* u = std::get_if<ui::confirm_effect::Unsubscribe>(&e))
        chanprefs.unsubscribe(u->name);
      else if (std::holds_alternative<ui::confirm_effect::ClearLastChannel>(e))
        chanprefs.set_last_channel(std::nullopt);
      else if (std::holds_alternative<ui::confirm_effect::MarkPinRequested>(e))
        mw.dialogs.pin_requested_at = std::chrono::steady_clock::now();
      else
        send(std::move(std::get<net::NetCommand>(e)));
    }
  }
}

void App::apply_chat(uictx::Context& ctx, ui::ChatIntents& chat) {
  // The link cards: a cleared map first, then the cards drawn this frame.
  if (chat.clear_cards) linkcard::clear_cache(pictures.link_cards);
  for (const auto& r : chat.card_requests) linkcard::request_card(pictures.link_cards, ctx, r.target, r.proxy);
  if (chat.invite) {  // the per-frame update joins it
    session.pending_invite = std::move(chat.invite);
    session.invite_switching = false;
  }
  for (const auto& link : chat.open_links)
    if (ui::browser_link_allowed(link)) seams.spawn("xdg-open", link);  // one argument, no shell
  if (chat.show_all_pinned) main_window.dialogs.pinned_open = true;
  apply_file_actions(*this, ctx, chat.files);
  step_memo(*this, ctx, chat.memo_held, ImGui::IsMouseDown(ImGuiMouseButton_Left));
  apply_chat_writing(*this, ctx, chat);
  fetch_avatars(ctx, chat.wanted_avatars);
  fetch_thumbs(ctx, chat.wanted_thumbs);
  apply_outgoing(chat.outgoing);
}

void App::apply_outgoing(const std::vector<ui::OutgoingIntent>& intents) {
  if (!core_.state) return;
  for (const auto& i : intents) {
    // Taken out under the lock before anything is sent: a line clicked
    // twice, or already taken, sends nothing more.
    auto again = core_.state->change_without_repaint([&](state::State& st) -> std::optional<net::NetCommand> {
      if (i.action == ui::OutgoingIntent::Action::Resend) return net::take_for_resend(st, i.id);
      (void)st.take_undelivered(i.id);
      return std::nullopt;
    });
    if (again) send(std::move(*again));
  }
}

void App::fetch_avatars(uictx::Context& ctx, const std::vector<ui::AvatarWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::user_avatar_texture(ctx, pictures.avatars, core_.state, w.user, true, w.version, uictx::input_time(ctx),
                                     [this](std::uint64_t u) { send(net::cmd::RequestAvatar{u}); }) != nullptr;
  // A picture built now is drawn by the next frame.
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void App::fetch_emblems(uictx::Context& ctx, const std::vector<ui::EmblemWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::channel_emblem_texture(ctx, pictures.header_emblems, core_.state, w.channel, w.version) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void App::fetch_theme_icons(uictx::Context& ctx, const std::vector<theme_icons::IconWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted) built |= pictures.theme_icons.texture(ctx, w.code, w.animated) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void App::fetch_thumbs(uictx::Context& ctx, const std::vector<ui::ThumbWanted>& wanted) {
  bool built = false;
  for (const auto& w : wanted)
    built |= ui::attachment_thumb_texture(ctx, pictures.thumbs, w.file_id, w.bytes) != nullptr;
  if (built) ctx.repaint().request_repaint(ctx.viewport());
}

void App::apply_members_column(uictx::Context& ctx, ui::MembersColumnIntents& column) {
  // A click on a member: the conversation opens in the centre (its
  // history asked for), or the notice says why none can.
  if (column.open_dm) {
    std::vector<net::NetCommand> opened;
    ui::open_dm(dm, column.open_dm->account, column.open_dm->nickname, opened);
    for (auto& c : opened) send(std::move(c));
  }
  if (column.notice) {
    main_window.notice = std::move(column.notice->text);
    main_window.notice_until = column.notice->until;
  }
  // The squad's phase moves, each checked against the result State holds now.
  if (!column.squad_moves.empty())
    core_.state->change_without_repaint([&](state::State& st) {
      for (const auto& m : column.squad_moves) ui::apply_squad_result_move(st, m);
    });
  fetch_avatars(ctx, column.wanted_avatars);
  apply_participant_menu(column.participant);
}

void App::apply_participant_menu(ui::ParticipantMenuIntents& menu) {
  auto& media = main_window.media;
  if (menu.fullscreen_video) {
    media.fullscreen_video = *menu.fullscreen_video;
    media.hidden_videos.erase(*menu.fullscreen_video);
  }
  if (menu.hide_video) ui::hide_member_video(*menu.hide_video, media.hidden_videos, media.video_order);
  if (menu.show_video) media.hidden_videos.erase(*menu.show_video);
  // The voice engine's per-member values, each change under one short lock.
  if (core_.voice_prefs) {
    if (menu.toggle_local_mute) {
      const std::uint64_t id = *menu.toggle_local_mute;
      const bool muted =
          core_.voice_prefs->read([id](const state::VoicePrefs& p) { return p.muted_users.count(id) != 0; });
      core_.voice_prefs->set_user_muted(id, !muted);
    }
    if (menu.set_gain) core_.voice_prefs->set_user_volume(menu.set_gain->first, menu.set_gain->second);
  }
  // Kick and ban are only asked for: the confirmation sends them.
  if (menu.confirm) main_window.pending_confirm = std::move(*menu.confirm);
}

void App::apply_dm_centre(uictx::Context& ctx, ui::DmCentreIntents& centre) {
  // The core reads which conversation is in view; nothing to redraw.
  if (centre.viewed)
    core_.state->change_quietly([account = centre.viewed->account](state::State& st) { st.dm_open = account; });
  for (const auto& p : centre.photo_stores)
    ui::dm_store_step(dm, p.id, p.bytes, settings.dm_encrypt_files,
                      [](std::uint64_t id, std::span<const std::uint8_t> bytes) { return dm_media::store_photo(id, bytes); });
  fetch_avatars(ctx, centre.wanted_avatars);
  apply_outgoing(centre.outgoing);
}

void App::apply_channel_list(uictx::Context& ctx, const state::StateSnapshot& s, const ui::ChannelListIntents& cl) {
  auto& mw = main_window;
  if (cl.toggle_favorite) chanprefs.toggle_favorite(*cl.toggle_favorite);
  if (cl.open_password_prompt) {
    mw.dialogs.password_prompt_channel = *cl.open_password_prompt;
    mw.dialogs.password_prompt_message.reset();
  }
  if (cl.open_create_channel) {
    ui::open_create_dialog(mw.dialogs.create_channel_open, channel_list.forms);
  }
  if (cl.menu_action) {
    const ui::ChannelMenuAction& a = *cl.menu_action;
    // The menu's PIN item goes through request_channel_pin with its window.
    const bool pin = a.pin_window && a.command == net::NetCommand{net::cmd::RequestChannelPin{*a.pin_window, false}};
    if (a.command && !pin) send(*a.command);
    if (a.pin_window) request_channel_pin(*a.pin_window);
    if (a.create_room) {
      mw.dialogs.create_room_channel = *a.create_room;
      ui::reset_create_room_form(channel_list.forms);
    }
    if (a.gallery) mw.dialogs.gallery_open = true;
    if (a.new_poll) mw.dialogs.poll_draft = ui::PollDraft{"", {"", ""}};
    if (a.proxy_panel) app::open_channel_proxy_panel(*this, *a.proxy_panel);
    if (a.edit) {
      mw.dialogs.edit_channel_id = a.edit->first;
      channel_list.forms.edit_name = a.edit->second;
    }
    if (a.roles_editor) {
      // The editor starts from the roles the snapshot holds (none: an empty list).
      mw.dialogs.roles_editor = *a.roles_editor;
      const auto it = s.channel_roles.find(*a.roles_editor);
      members.role_drafts = it == s.channel_roles.end() ? std::vector<messages::RoleDef>{} : it->second;
    }
    if (a.confirm) mw.pending_confirm = *a.confirm;
    if (a.leave_saved) chanprefs::leave_channel_item(chanprefs, *a.leave_saved);
    if (a.copy_link) {
      ImGui::SetClipboardText(a.copy_link->c_str());
      ui::show_copy_toast(ctx, uictx::input_time(ctx), "Ссылка скопирована");
      ctx.repaint().request_repaint(ctx.viewport());
    }
  }
  ui::apply_channel_list_intents(channel_list, cl);
  fetch_emblems(ctx, cl.wanted_emblems);
  fetch_theme_icons(ctx, cl.wanted_theme_icons);
  if (cl.servers.connect_to) {
    settings.last_server = *cl.servers.connect_to;
    connect();
  }
}

void App::apply_dialogs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents& intents) {
  auto& mw = main_window;
  for (auto& c : intents.dialogs.commands) send(std::move(c));
  fetch_avatars(ctx, intents.dialogs.wanted_avatars);
  apply_outgoing(intents.dialogs.outgoing);
  fetch_thumbs(ctx, intents.dialogs.wanted_thumbs);
  fetch_theme_icons(ctx, intents.dialogs.forms.wanted_theme_icons);
  apply_file_actions(*this, ctx, intents.dialogs.files);
  for (const auto& link : intents.dialogs.open_links)
    if (ui::browser_link_allowed(link)) seams.spawn("xdg-open", link);  // one argument, no shell
  apply_channel_forms(intents.dialogs.forms);
  {
    const auto& pick = intents.dialogs.forms.pick_emblem;
    step_emblem_pick(*this, ctx, pick.has_value(), pick ? pick->channel : std::nullopt);
    upload_pending_emblem(*this, s);
  }
  if (intents.dialogs.pin_retry) mw.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  if (intents.dialogs.confirm) mw.pending_confirm = std::move(*intents.dialogs.confirm);
  if (intents.dialogs.copied) {
    ImGui::SetClipboardText(intents.dialogs.copied->c_str());
    ui::show_copy_toast(ctx, uictx::input_time(ctx), intents.dialogs.copied_toast);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  apply_proxy_window(ctx, s, intents.dialogs);
  for (auto id : intents.dialogs.closed)
    if (auto c = ui::close_dialog(mw, id)) send(std::move(*c));
  // The feedback dialog: the message goes (dropped with the channel when
  // the core is gone), the window closes, the notice stays 25 s.
  {
    auto& f = intents.dialogs.feedback;
    if (f.send) send(std::move(*f.send));
    if (f.close) mw.dialogs.feedback_open = false;
    if (f.notice) {
      mw.notice = std::move(*f.notice);
      mw.notice_until = uictx::input_time(ctx) + ui::kFeedbackNoticeS;
      ctx.repaint().request_repaint(ctx.viewport());
    }
    if (f.open_folder) seams.spawn("xdg-open", ui::opener_argument(*f.open_folder));  // as ui::open_in_explorer, through the seam
  }
  // The attachment: a send uploads the draft and offers the next queued
  // file; a cancel (button, Escape or the close button) drops the queue too.
  const auto& a = intents.dialogs.attachment;
  if (a.focused && files.draft) files.draft->focused = true;
  if (a.send && files.draft && files.draft->size <= ui::kUploadLimitBytes) {
    FileDraft sent = std::move(*files.draft);
    files.draft.reset();
    const std::string caption(state::trim_unicode_space(mw.dialogs.attachment_caption));
    mw.dialogs.attachment_caption.clear();
    send(net::cmd::UploadFile{sent.path, caption});
    if (!sent.queue.empty()) {
      std::vector<std::string> rest(sent.queue.begin() + 1, sent.queue.end());
      files.draft = spawn_draft_preview(ctx, sent.queue.front(), std::move(rest));
    }
  } else if (a.cancel) {
    files.draft.reset();
    mw.dialogs.attachment_caption.clear();
  }
  if (intents.dialogs.poll_send && mw.dialogs.poll_draft) {
    const ui::PollDraft d = std::move(*mw.dialogs.poll_draft);
    mw.dialogs.poll_draft.reset();
    send(ui::poll_command(d));
  } else if (intents.dialogs.poll_cancel) {
    mw.dialogs.poll_draft.reset();
  }
}

void App::apply_channel_forms(ui::ChannelFormIntents& f) {
  auto& mw = main_window;
  for (auto& c : f.commands) send(std::move(c));
  if (f.create_channel) {
    // A private channel's password is made here from the secure generator
    // and kept before the channel exists, so invites work at once.
    std::optional<std::string> password;
    if (f.create_channel->is_private) {
      std::array<std::uint8_t, 8> bytes{};
      if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        mw.notice = "Не удалось создать пароль канала";
        return;
      }
      password = ui::channel_password_hex(bytes);
      chanprefs.set_password(f.create_channel->name, *password);
    }
    send(net::cmd::CreateChannel{f.create_channel->name, password, f.create_channel->theme});
    if (f.create_channel->emblem)
      channel_list.pending_emblem = std::make_pair(f.create_channel->name, std::move(*f.create_channel->emblem));
    mw.dialogs.create_channel_open = false;
  }
  if (f.switch_to_room) {
    mw.dialogs.create_channel_open = false;
    mw.dialogs.create_room_channel = *f.switch_to_room;
    ui::reset_create_room_form(channel_list.forms);
  }
  if (f.close_create_room) mw.dialogs.create_room_channel.reset();
  if (f.expand) channel_list.expanded_channels.insert(*f.expand);
  if (f.close_edit) mw.dialogs.edit_channel_id.reset();
  if (f.join_password) channel_list.join_password = f.join_password;
  if (f.clear_prompt_message) mw.dialogs.password_prompt_message.reset();
}

}  // namespace app
