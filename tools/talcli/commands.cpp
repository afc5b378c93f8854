#include "commands.h"

namespace talcli {

std::optional<net::NetCommand> to_command(const Request& r, const std::string& token) {
  switch (r.kind) {
    case Request::Kind::LoginWithToken: {
      net::cmd::LoginWithToken c;
      c.token = token;
      return c;
    }
    case Request::Kind::ToggleMute: return net::cmd::ToggleMute{};
    case Request::Kind::ToggleDeafen: return net::cmd::ToggleDeafen{};
    case Request::Kind::JoinByName:
    case Request::Kind::Say:
    case Request::Kind::SendFile: break;  // the core has no such command yet
  }
  return std::nullopt;
}

}  // namespace talcli
