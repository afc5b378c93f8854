// decide_main_window: the whole window's view from the snapshot, the
// window's state and the frame's inputs.

#include "ui/main_window/main_window.h"

#include "theme_icons/theme_icons.h"
#include "ui/common/theme_words.h"

namespace ui {

std::string connection_status_text(const state::ConnStatus& c, bool stalled) {
  using K = state::ConnStatus::Kind;
  // Still connected on paper, but the server has let a keepalive interval
  // pass without a word: "Подключено" would be a lie until the session ends.
  if (stalled && c.kind() == K::Connected) return kStalledStatusText;
  const char* what = c.kind() == K::Idle           ? "Не подключено"
                     : c.kind() == K::Connecting   ? "Подключение…"
                     : c.kind() == K::Reconnecting ? "Переподключение…"
                     : c.kind() == K::Connected    ? "Подключено"
                                                   : "Ошибка подключения";
  if (c.text().empty()) return what;
  return std::string(what) + ": " + c.text();
}

MainWindowView decide_main_window(const state::StateSnapshot& s, const MainWindowPartsRead& parts, const MainWindowInputs& in) {
  const MainWindowState& st = parts.window;
  MainWindowView v;
  v.size = in.display_size;
  MainFrameInputs fi = in.frame;
  if (fi.width <= 0) fi.width = in.display_size.x;
  v.frame = decide_main_frame(s, parts, fi);
  v.status_text = connection_status_text(s.conn_status, s.server_stalled);
  v.banners = decide_banner_stack(s, st, v.frame);
  v.banners.channel_return = decide_channel_return_notice(s, in.voice_bar.broadcast_paused, in.voice_bar.accent);
  v.dialogs = decide_dialog_host(s, st, in.dialogs);
  // The media windows follow the dialogs and read the same Escape.
  MediaInputs media = in.media;
  media.escape = in.dialogs.escape;
  if (media.display_size.x <= 0 || media.display_size.y <= 0) media.display_size = in.display_size;
  v.media = decide_media_windows(s, st, media);
  v.ptt = decide_ptt_bar(s, in.ptt);
  v.voice_bar = decide_voice_bar(s, in.voice_bar);
  v.confirm_escape = in.confirm_escape;
  if (st.pending_confirm) {
    auto it = s.current_channel ? s.channel_themes.find(resolve_room(s, *s.current_channel)) : s.channel_themes.end();
    v.confirm = confirm_texts(*st.pending_confirm, it == s.channel_themes.end() ? s.current_theme : it->second);
  }
  if (v.frame.screen == MainScreen::Offline) {
    if (v.frame.compact)
      for (const auto& srv : s.server_list) v.servers.push_back(srv.entry.name.empty() ? srv.entry.host : srv.entry.name);
    v.offline = decide_offline_screen(s, v.frame.compact, in.offline, in.domain);
    return v;
  }
  if (v.frame.screen == MainScreen::Login) {
    LoginInputs li = in.login;
    li.logging_in = v.frame.token_login_running;
    if (li.domain.empty()) li.domain = in.domain.unicode;
    v.login = decide_login_screen(s, li);
    return v;
  }
  ChannelListInputs ci = in.channels;
  ci.wide = !v.frame.narrow;
  if (!ci.seen_marks) ci.seen_marks = &parts.chat.seen_marks;
  v.channel_list = decide_channel_list(s, parts.channel_list, ci);
  v.member_count = s.user_list.size();
  v.lines = s.lines;
  {
    auto it = s.current_channel ? s.channel_themes.find(resolve_room(s, *s.current_channel)) : s.channel_themes.end();
    v.people_title = std::string(ThemeWords::of(it == s.channel_themes.end() ? s.current_theme : it->second).people_title);
  }
  ChannelHeaderInputs hi = in.header;
  if (hi.width <= 0) hi.width = in.display_size.x;
  v.header = decide_channel_header(s, parts.header, parts.channel_list.emblem_requested, hi);
  v.header_pictures = in.header_pictures;
  // The create and edit forms' theme chips show the themes' still icons.
  for (auto& w : v.dialogs.windows)
    if (w.id == DialogId::CreateChannel || w.id == DialogId::EditChannel) w.theme_icons = in.header_pictures.theme_icons;
  // The media window's body, rebuilt from the loaded history every frame.
  for (auto& w : v.dialogs.windows)
    if (w.id == DialogId::ChannelMedia) {
      w.gallery = decide_gallery(s, st.dialogs.gallery_tab, parts.chat.history_request_at, in.chat.now);
      w.gallery->thumbs = in.chat.files.thumbs;
    }
  if (v.frame.screen == MainScreen::Main && v.frame.centre == MainCentre::Chat) {
    ChatInputs ci = in.chat;
    // The channel header row (title line included) spans the window above the
    // side panels; the column keeps no title band of its own under it.
    ci.show_header = false;
    ci.video_tiles = video_grid_tile_count(in.video_grid);
    v.chat = decide_chat_panel(s, ci);
    v.chat_inputs = std::move(ci);
    v.video_grid = in.video_grid;
  }
  v.members_column = decide_members_column(s, parts.members, in.members);
  if (v.frame.centre != MainCentre::Chat) {
    v.dm_centre = decide_dm_centre(s, parts.dm, in.dialogs.escape || in.confirm_escape, st.pending_confirm.has_value(),
                                  in.members.now_ms);
    v.dm_centre.chat = in.chat;
  }
  return v;
}

MainWindowView decide_main_window(const state::StateSnapshot& s, const MainWindowPartsRead& parts, uictx::Vec2 display_size) {
  MainWindowInputs in;
  in.display_size = display_size;
  return decide_main_window(s, parts, in);
}

}  // namespace ui
