#pragma once
// What start_network's thread may be given instead of the build's defaults
// (tests, tools). Asio header: network code only.

#include "net/connection/connection.h"
#include "net/session/connection_loop.h"
#include "net/network.h"
#include "servers/directory_tasks.h"

namespace net {

struct NetOptionsImpl {
  ConnectOptions connect = ConnectOptions::from_build();
  BackgroundTasks tasks = servers::directory_tasks();  // an empty member: that task is off
  std::function<void(std::string_view)> log;  // default: the client log
  std::function<void(ToggleTarget)> toggle_mute_or_deafen;
  SessionRunner session;  // default: run_session with `connect` and the build's hooks
};

// Body of "talvorin-net"; returns when the connection loop has ended.
void network_thread_main(NetThreadParts parts, NetOptionsImpl options);

}  // namespace net
