#pragma once
// The main layout's state for the window benches: signed in and
// connected, `channels` channels, the user in channel 3 with `present`
// members (100 unless told), and a chat as full as State keeps it.

#include <cstdint>
#include <string>

#include "state/shared/state.h"

namespace bench {

inline void fill_main_layout(state::State& s, std::uint32_t channels, std::uint64_t present = 100) {
  s.conn_status = state::ConnStatus::connected();
  s.own_user = 1;
  s.account_email = "anna@mail.test";  // signed in: the main layout, not the login screen
  for (std::uint32_t i = 1; i <= channels; ++i) {
    messages::ChannelInfo c;
    c.id = i;
    c.name = "Канал номер " + std::to_string(i);
    s.channel_list.push_back(c);
  }
  s.current_channel = 3;
  for (std::uint64_t i = 1; i <= present; ++i) {
    messages::UserInfo u;
    u.user_id = i;
    u.nickname = "Участник " + std::to_string(i);
    u.channel_id = 3;
    s.user_list.push_back(u);
  }
  for (std::uint64_t ts = 1; ts <= state::kMaxLines; ++ts)
    s.append_line(state::ChatLine{"Анна", "Сообщение номер " + std::to_string(ts) + ": встречаемся у моста", {}, {}, ts, false});
}

}  // namespace bench
