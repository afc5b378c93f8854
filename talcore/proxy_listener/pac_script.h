#pragma once
// The proxy auto-configuration script the local proxy serves at "/proxy.pac",
// and the channel's domain list it is made from. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy_listener {

// One entry of the channel's list (programs and sites alike) as a domain for
// the script: trimmed, ASCII lower-cased, leading "*." and outer dots gone;
// nothing for program entries (".exe"), names without a dot, and anything
// but a-z, 0-9, '-' and '.' in 1 to 253 bytes.
std::optional<std::string> normalize_domain(std::string_view entry);

// normalize_domain over a list: order and duplicates kept, the entries that
// yield nothing dropped.
std::vector<std::string> normalize_domains(const std::vector<std::string>& entries);

// The service's own two domains, always reached directly, in this order.
struct OwnDomains {
  std::string first;
  std::string second;
};
OwnDomains service_own_domains();

// "http://127.0.0.1:{port}/proxy.pac?v={generation}".
std::string pac_url(std::uint16_t port, std::uint64_t generation);

// The script for a listener on `port`: local and plain names and the
// service's own domains DIRECT; with a domain list only those domains (and
// their subdomains) through "PROXY 127.0.0.1:{port}", else everything.
// Lines end with a single "\n".
std::string pac_script(std::uint16_t port, std::uint64_t generation, const std::vector<std::string>& domains,
                       const OwnDomains& own);

}  // namespace proxy_listener
