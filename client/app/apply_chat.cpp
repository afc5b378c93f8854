// The chat column: its inputs of a frame (clock, proxy, cards, avatars,
// stickers, the file cards and the memo) and what its intents ask (the link
// cards, the invite, the file cards' actions, the memo, the composer's
// chooser and clipboard, the outgoing lines).

#include "app/app.h"
#include "net/session/outgoing_lines.h"
#include "ui/chat/composer.h"
#include "uictx/queries.h"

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

ui::ChatInputs App::chat_inputs(uictx::Context& ctx) {
  ui::ChatInputs in;
  in.now = uictx::input_time(ctx);
  in.wall_ms = static_cast<std::int64_t>(seams.wall_clock_ms());
  if (core_.voice_prefs) in.spoke_off_air_ms = core_.voice_prefs->get(&state::VoicePrefs::spoke_off_air_ms);
  in.local_proxy_port = local_proxy.port();
  in.search_query = header.search_text;  // the header edits it, the list filters by it
  in.recognize = [](std::string_view w) { return linkcard::recognize(w); };
  in.cards = std::make_shared<const CardMapShelf>(pictures.link_cards);
  in.avatars = ui::AvatarPictures(pictures.avatars, in.now);
  in.art = &pictures.art;
  in.files.chat_photos = settings.chat_photos;
  in.files.chat_video_play = settings.chat_video_play;
  files.fill_card_inputs(in.files);
  in.files.thumbs = ui::ThumbPictures(pictures.thumbs);
  in.memo = files.memo_view(ctx);
  in.steady_now = std::chrono::steady_clock::now();
  in.recent_emoji = settings.recent_emoji;
  in.dm_photos = &pictures.dm_photos;
  in.dm_encrypt_files = settings.dm_encrypt_files;
  // The DM photo button's chooser (app::apply_picks opens it): made here
  // when no other picker has made it yet.
  (void)files.dialog(ctx);
  in.dm_photo_busy = picks.dm_photo_busy();
  return in;
}

void App::apply_file_actions(uictx::Context& ctx, const ui::FileActions& actions) {
  const auto done = files.apply_file_actions(ctx, actions, chanprefs.scope);
  if (!done.photo) return;
  auto& m = main_window.media;
  m.photo_view = *done.photo;
  m.photo_zoom = 1.0f;
  m.photo_pan[0] = m.photo_pan[1] = 0;
  m.photo_texture.reset();
  m.photo_texture_id.reset();
}

void App::apply_chat(uictx::Context& ctx, ui::ChatIntents& chat) {
  // The link cards: a cleared map first, then the cards drawn this frame.
  if (chat.clear_cards) linkcard::clear_cache(pictures.link_cards);
  for (const auto& r : chat.card_requests) linkcard::request_card(pictures.link_cards, ctx, r.target, r.proxy);
  if (chat.invite) session.receive_invite(std::move(*chat.invite));  // the per-frame update joins it
  for (const auto& link : chat.open_links)
    if (ui::browser_link_allowed(link)) seams.spawn("xdg-open", link);  // one argument, no shell
  if (chat.show_all_pinned) main_window.dialogs.pinned_open = true;
  apply_file_actions(ctx, chat.files);
  files.step_memo(ctx, chat.memo_held, uictx::pointer_button_down(ctx, uictx::PointerButton::Primary));
  // What the composer and the message menus ask: the recent emoji saved,
  // the confirmation, the multi-file chooser and the clipboard's picture.
  for (const auto& e : chat.used_emoji) ui::remember_recent_emoji(settings.recent_emoji, e);
  if (!chat.used_emoji.empty()) session.save_settings();
  if (chat.confirm) main_window.pending_confirm = std::move(*chat.confirm);
  if (auto refused = files.step_composer(ctx, chat.choose_files, chat.paste_image)) {
    main_window.notice = std::move(*refused);
    main_window.notice_until = uictx::input_time(ctx) + 6;
  }
  pictures.fetch(ctx, core_, chat.wanted_avatars);
  pictures.fetch(ctx, chat.wanted_thumbs);
  apply_outgoing(core_, chat.outgoing);
}

void apply_outgoing(const CoreLink& core, const std::vector<ui::OutgoingIntent>& intents) {
  if (!core.state) return;
  for (const auto& i : intents) {
    // Taken out under the lock before anything is sent: a line clicked
    // twice, or already taken, sends nothing more.
    auto again = core.state->change_without_repaint([&](state::State& st) -> std::optional<net::NetCommand> {
      if (i.action == ui::OutgoingIntent::Action::Resend) return net::take_for_resend(st, i.id);
      (void)st.take_undelivered(i.id);
      return std::nullopt;
    });
    if (again) core.send(std::move(*again));
  }
}

}  // namespace app
