#pragma once
// The one check of a server address from outside (typed by the user or
// carried in an invite link) before it is dialled or saved: the address is
// normalised as a typed one (servers::normalize_addr), then its host must
// follow the host rules, its port be 1-65535, its length stay within what a
// host name may be, and its text be printable. Pure; any thread.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace servers {

// Longest accepted normalised "host:port": a DNS name of 253 characters
// plus the colon and five digits.
inline constexpr std::size_t kMaxServerAddressBytes = 253 + 1 + 5;

// The normalised "host:port", or the Russian reason for refusing it.
tl::expected<std::string, std::string> check_server_address(std::string_view text);

}  // namespace servers
