/*
 * Stores the addresses of three task functions in a BackgroundTasks value; nothing is started
 * here.
 */
#include "servers/directory_tasks.h"

#include "discovery/discovery.h"
#include "servers/servers.h"

namespace servers {

net::BackgroundTasks directory_tasks() {
  net::BackgroundTasks t;
  t.scan_lan = &discovery::scan_lan;
  t.fetch_server_list = &fetch_server_list;
  t.fetch_version_info = &fetch_version_info;
  return t;
}

}  // namespace servers
