// decide_main_window: what the interim main window shows, from the snapshot
// alone.

#include "ui/main_window/main_window.h"

namespace ui {

std::string connection_status_text(const state::ConnStatus& c) {
  using K = state::ConnStatus::Kind;
  const char* what = c.kind() == K::Idle           ? "Не подключено"
                     : c.kind() == K::Connecting   ? "Подключение…"
                     : c.kind() == K::Reconnecting ? "Переподключение…"
                     : c.kind() == K::Connected    ? "Подключено"
                                                   : "Ошибка подключения";
  if (c.text().empty()) return what;
  return std::string(what) + ": " + c.text();
}

MainWindowView decide_main_window(const state::StateSnapshot& s, const MainWindowState&, uictx::Vec2 display_size) {
  MainWindowView v;
  v.size = display_size;
  v.status_text = connection_status_text(s.conn_status);
  v.channels.reserve(s.channel_list.size());
  for (const auto& ch : s.channel_list)
    v.channels.push_back(ChannelRow{ch.id, ch.name, s.current_channel == ch.id, "channel#" + std::to_string(ch.id), {}});
  v.members.reserve(s.user_list.size());
  for (const auto& u : s.user_list) v.members.push_back(u.nickname);
  v.lines = s.lines;
  return v;
}

}  // namespace ui
