#pragma once
// The background task bodies this build provides to the network side's
// launchers: LAN discovery, the public server list and the version check.
// Asio header: network code only.

#include "net/base/services.h"

namespace servers {

// discovery::scan_lan, servers::fetch_server_list, servers::fetch_version_info;
// download_update is left for the update module.
net::BackgroundTasks directory_tasks();

}  // namespace servers
