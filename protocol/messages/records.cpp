/*
 * Maps raw codes and presence values to fixed display labels; the returned views point at string
 * literals, so they never dangle.
 */
#include "messages/records.h"

namespace messages {

std::string_view channel_theme_label(std::uint8_t code) {
  switch (code) {
    case 1: return "Семейный";
    case 2: return "Игровой";
    case 3: return "Бизнес";
    case 4: return "Друзья";
    case 5: return "Сообщество";
    // Code 0 has no case of its own and lands here too.
    default: return "Обычный";
  }
}

std::string_view proxy_kind_label(std::uint8_t kind) { return kind == 1 ? "HTTP CONNECT" : "SOCKS5"; }

std::string_view user_status_label(UserStatus s) {
  switch (s) {
    case UserStatus::Away: return "АФК";
    case UserStatus::Busy: return "Занят";
    // Leaves the switch for the final return, which also catches values outside the enumeration.
    case UserStatus::Online: break;
  }
  return "В сети";
}

}  // namespace messages
