#pragma once
// LAN discovery: one probe broadcast over UDP, the answers collected for
// 0.8 s, the LAN server list in State replaced by what was found (possibly
// nothing). Nothing is logged and nothing is shown on failure. Runs on the
// network runtime and never blocks it. Asio header: network code only.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "messages/constants.h"
#include "state/shared/state.h"
#include "state/shared/state_cell.h"

namespace discovery {

inline constexpr std::chrono::milliseconds kWindow{800};  // counted from the probe's send
inline constexpr std::size_t kReceiveBuffer = 1'500;

// Where the probe goes and where the socket binds. The build always uses
// the defaults; tests point the probe at a responder on loopback.
struct ScanTarget {
  std::string probe_address = "255.255.255.255";
  std::uint16_t probe_port = messages::DISCOVERY_PORT;
  std::string bind_address = "0.0.0.0";
  std::chrono::milliseconds window = kWindow;
};

// One scan: the servers in the order their first reply arrived, one entry
// per (sender IP, control port). Failures of the socket set-up give an
// empty list at once; a failed send still waits the whole window.
asio::awaitable<std::vector<state::LanServer>> collect_replies(ScanTarget target);

// The scan as the launcher runs it: collect_replies with the defaults, then
// exactly one net::set_lan_servers.
asio::awaitable<void> scan_lan(state::StateHandle s, state::RepaintHook hook);
asio::awaitable<void> scan_lan_at(ScanTarget target, state::StateHandle s, state::RepaintHook hook);

}  // namespace discovery
