/*
 * Turns one talcli request into the network command that carries it out, filling the command's
 * fields from the request's text, target, option or file id.
 */
#include "commands.h"

#include <stdexcept>

namespace talcli {

net::NetCommand to_command(const Request& r, const std::string& token) {
  switch (r.kind) {
    case Request::Kind::LoginWithToken: return net::cmd::LoginWithToken{token};
    case Request::Kind::JoinByName: return net::cmd::JoinChannelByName{r.text, std::nullopt};
    case Request::Kind::Say: return net::cmd::SendText{r.text};
    case Request::Kind::SendFile: return net::cmd::UploadFile{std::filesystem::path(r.text), {}};
    case Request::Kind::ToggleMute: return net::cmd::ToggleMute{};
    case Request::Kind::ToggleDeafen: return net::cmd::ToggleDeafen{};
    case Request::Kind::Download: return net::cmd::DownloadFile{std::filesystem::path(r.text), r.file_id};
    case Request::Kind::SendDm: return net::cmd::SendDm{r.text, std::nullopt, r.target};
    case Request::Kind::PollVote: return net::cmd::PollVote{r.target, r.option};
    case Request::Kind::UploadMap: return net::cmd::UploadMap{std::filesystem::path(r.text)};
    case Request::Kind::Resend:
    case Request::Kind::Forget:
      break;  // they take a line out of the State first (take_line in main.cpp)
  }
  // Resend and Forget end up here if a caller passes them on as they are. The switch has no
  // default label, so a compiler that warns about unhandled enumerators can point out a newly
  // added kind.
  throw std::logic_error("talcli: a request kind without a command");
}

}  // namespace talcli
