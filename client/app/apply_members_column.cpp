// The members column and the participant menu: what their clicks ask.

#include "app/app.h"
#include "ui/main_window/main_window.h"

namespace app {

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
  pictures.fetch(ctx, core_, column.wanted_avatars);
  apply_participant_menu(column.participant);
}

void App::apply_participant_menu(ui::ParticipantMenuIntents& menu) {
  auto& media = main_window.media;
  if (menu.fullscreen_video) {
    media.fullscreen_video = *menu.fullscreen_video;
    media.hidden_videos.erase(*menu.fullscreen_video);
  }
  // Hidden for this run; the grid's order drops it on the next frame.
  if (menu.hide_video) media.hidden_videos.insert(*menu.hide_video);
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

}  // namespace app
