#pragma once
// Recognising what this program writes into the system proxy settings: its
// own PAC URL and a manual proxy on this machine. Pure, except
// local_port_alive, which probes a port. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sysproxy {

// "localhost" in any case, or anything beginning with "127.".
bool is_loopback_host(std::string_view host);

// The port of "http://<loopback host>:<port>/proxy.pac…" (anything may follow
// "proxy.pac"), or nothing.
std::optional<std::uint16_t> parse_own_pac_url(std::string_view text);

// The port of a ProxyServer list all of whose pieces ("host:port" or
// "scheme=host:port", ';'-separated) name a loopback host; the last piece's
// port. Nothing when any piece is not local or the list is empty.
std::optional<std::uint16_t> parse_local_proxy_server(std::string_view text);

// Whether something accepts TCP on 127.0.0.1:port within 250 ms.
bool local_port_alive(std::uint16_t port);

}  // namespace sysproxy
