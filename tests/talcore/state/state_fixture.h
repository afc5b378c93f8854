#pragma once
// A State with a small channel tree for the method and snapshot tables:
//   1 "Лобби" (lobby), 5 "Общий" with rooms 50 "Комната А" and 51 "Комната Б",
//   7 "Штаб" with room 70 "Радио".

#include <string>

#include "state/shared/state.h"
#include "support/fake_clock.h"

namespace tal_test {

inline messages::ChannelInfo channel(std::uint32_t id, std::string name) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  return c;
}

inline messages::RoomInfo room(std::uint32_t id, std::uint32_t parent, std::string name) {
  messages::RoomInfo r;
  r.id = id;
  r.parent = parent;
  r.name = std::move(name);
  return r;
}

inline void fill_tree(state::State& s) {
  s.channel_list = {channel(1, "Лобби"), channel(5, "Общий"), channel(7, "Штаб")};
  s.room_list = {room(50, 5, "Комната А"), room(51, 5, "Комната Б"), room(70, 7, "Радио")};
}

inline state::DesiredChannel desired(std::string name, std::uint32_t id, std::optional<std::string> password = {},
                                     std::optional<std::uint32_t> room_id = {},
                                     std::optional<std::string> room_name = {}) {
  return state::DesiredChannel{std::move(name), std::move(room_name), std::move(password), room_id, id};
}

inline state::ChatLine text_line(std::uint64_t ts, std::string body = "текст") {
  return state::ChatLine{"Анна", std::move(body), {}, {}, ts, false};
}

}  // namespace tal_test
