#pragma once
// How one session ended, and so what the connection loop does next.

#include <optional>
#include <string>

namespace net {

struct SessionEnd {
  enum class Kind : unsigned char {
    Switch,   // a Connect arrived during the session: go there at once
    Stop,     // the user disconnected
    Refused,  // LoginRejected or Kicked: no reconnect
    Lost,     // any failure or loss: back off, fail over or give up
  };
  Kind kind = Kind::Lost;
  // Switch: the new target, exactly as the Connect command carried it.
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
  // Lost: the Russian reason text.
  std::string reason;

  static SessionEnd switch_to(std::string address, std::string nickname, std::optional<std::string> admin_pass) {
    return {Kind::Switch, std::move(address), std::move(nickname), std::move(admin_pass), {}};
  }
  static SessionEnd stop() { return {Kind::Stop, {}, {}, {}, {}}; }
  static SessionEnd refused() { return {Kind::Refused, {}, {}, {}, {}}; }
  static SessionEnd lost(std::string reason) { return {Kind::Lost, {}, {}, {}, std::move(reason)}; }
};

}  // namespace net
