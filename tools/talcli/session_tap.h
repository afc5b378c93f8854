#pragma once
// The core's options for talcli: the build's own behaviour, with the reason
// of every lost session handed out, so that a failed connection can say
// why (refused, unknown host, no answer in time) and not only that it
// failed. `on_lost` runs on the network thread: keep it short.

#include <functional>
#include <string>

#include "net/network.h"

namespace talcli {

net::NetOptions reporting_lost_sessions(std::function<void(const std::string& reason)> on_lost);

}  // namespace talcli
