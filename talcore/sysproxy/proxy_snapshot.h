#pragma once
// The four Internet Settings values that make the per-user system proxy.

#include <cstdint>
#include <string>

namespace sysproxy {

inline constexpr const char* kProxyEnable = "ProxyEnable";
inline constexpr const char* kProxyServer = "ProxyServer";
inline constexpr const char* kProxyOverride = "ProxyOverride";
inline constexpr const char* kAutoConfigUrl = "AutoConfigURL";

struct ProxySnapshot {
  std::string proxy_server;     // manual proxy list; empty = value absent
  std::string proxy_override;   // bypass list; empty = value absent
  std::string auto_config_url;  // PAC script URL; empty = value absent
  std::uint32_t proxy_enable = 0;  // 1 = manual proxy on

  friend bool operator==(const ProxySnapshot&, const ProxySnapshot&) = default;
};

}  // namespace sysproxy
