#pragma once
// The local proxy's upstream: the channel's proxy, as the local proxy copies
// it per connection. Plain data; any thread.

#include <cstdint>
#include <string>

namespace socks5 {

struct UpstreamProxy {
  // 0: SOCKS5 (RFC 1928, RFC 1929 login); 1: HTTP CONNECT (Basic login).
  enum class Kind : std::uint8_t { Socks5 = 0, HttpConnect = 1 };

  std::string host;
  std::string login;     // empty: no login
  std::string password;  // may be empty; never logged
  std::uint16_t port = 0;
  Kind kind = Kind::Socks5;

  friend bool operator==(const UpstreamProxy&, const UpstreamProxy&) = default;
};

}  // namespace socks5
