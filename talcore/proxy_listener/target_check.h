#pragma once
// What the local proxy may lead to, and how a CONNECT target or the
// authority of an "http://" URL splits into host and port. The proxy is a way
// out to the internet through the channel's upstream, never into the user's
// own network, neither by address nor by names only a local network knows.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proxy_listener {

// A refusal text, or nothing when the target may be dialled: the proxy
// address check first (private ranges, numeric tricks, odd characters), then
// text another resolver could read differently ("в адресе лишние символы":
// control characters such as a NUL, a '%' zone id, bytes that are no UTF-8,
// non-ASCII digits and characters that fold into ASCII letters, digits or
// dots, such as full-width ones), then
// addresses no target may have although a proxy host may (240.0.0.0/4,
// site-local fec0::/10, and IPv4-compatible, IPv4-translated, NAT64 and 6to4
// forms whose embedded IPv4 is refused), then single-label names,
// localhost.localdomain and the .localhost, .local, .internal and .home.arpa
// endings ("адрес ведёт в локальную сеть").
std::optional<std::string_view> is_local_target(std::string_view host);

struct HostPort {
  std::string host;  // as written: no trimming, no change of case
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// User information before the last '@' is dropped; "[v6]:port" keeps the
// text between the brackets; otherwise the text after the last ':' is the
// port when it parses ('+'? digits, at most 65535), else the whole text is
// the host and the port is `default_port`.
HostPort split_host_port(std::string_view authority, std::uint16_t default_port);

// "+"? digits with a value up to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace proxy_listener
