#pragma once
// The channel-proxy window's own state: the owner's edit form (one for the
// whole application, in the main window's dialog fields), whose status line
// also carries the local proxy's notices, and what one drawing of the
// window asks for. GUI thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

struct ProxyForm {
  std::string host;
  std::string port_text;
  std::string login;
  std::string password;  // masked on screen; never filled from the channel
  std::string sites_text;
  // An error of the form or a notice of the local proxy.
  std::optional<std::string> status;
  std::optional<std::uint32_t> filled_for;  // the channel the form was last reset or filled for
  bool editing = false;
  std::uint8_t sharing = 0;  // 0 nobody, 1 my devices, 2 every member
  friend bool operator==(const ProxyForm&, const ProxyForm&) = default;
};

// One drawing's requests; each starts empty every frame.
struct ProxyWindowRequests {
  bool save = false;
  bool remove = false;
  std::optional<bool> route;
  std::optional<bool> system_proxy;
  friend bool operator==(const ProxyWindowRequests&, const ProxyWindowRequests&) = default;
};

}  // namespace ui
