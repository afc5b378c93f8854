#pragma once
// talcli's requests as the commands the user interface would post.

#include <string>

#include "driver.h"
#include "net/commands/net_command.h"

namespace talcli {

// `token` is used only for Request::Kind::LoginWithToken.
net::NetCommand to_command(const Request& r, const std::string& token);

}  // namespace talcli
