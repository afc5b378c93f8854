#include "proxy_listener/target_check.h"

#include <array>

#include "messages/proxy_addr.h"
#include "proxy_listener/proxy_texts.h"

namespace proxy_listener {
namespace {

using V4 = std::array<std::uint8_t, 4>;

// A target address is judged more strictly than a proxy host: the reserved
// 240.0.0.0/4 leads nowhere on the internet either.
bool is_refused_target_ipv4(const V4& o) { return messages::is_non_public_ipv4(o) || o[0] >= 240; }

// The IPv4 address that an IPv6 form hands on to an IPv4 host or gateway:
// IPv4-compatible ::a.b.c.d, IPv4-mapped ::ffff:a.b.c.d, IPv4-translated
// ::ffff:0:a.b.c.d, NAT64 64:ff9b::a.b.c.d (all in the last four octets) and
// 6to4 2002:aabb:ccdd::/48 (octets 2 to 5). A stack or relay that delivers
// these would reach 127.0.0.1 through ::127.0.0.1, so the embedded address is
// what counts.
std::optional<V4> embedded_ipv4(const std::array<std::uint8_t, 16>& o) {
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (o[i] != 0) return false;
    return true;
  };
  const V4 tail{o[12], o[13], o[14], o[15]};
  if (zero(0, 12)) return tail;                                                             // ::a.b.c.d
  if (zero(0, 10) && o[10] == 0xFF && o[11] == 0xFF) return tail;                           // ::ffff:a.b.c.d
  if (zero(0, 8) && o[8] == 0xFF && o[9] == 0xFF && zero(10, 12)) return tail;              // ::ffff:0:a.b.c.d
  if (o[0] == 0x00 && o[1] == 0x64 && o[2] == 0xFF && o[3] == 0x9B && zero(4, 12)) return tail;  // 64:ff9b::/96
  if (o[0] == 0x20 && o[1] == 0x02) return V4{o[2], o[3], o[4], o[5]};                     // 2002::/16
  return std::nullopt;
}

bool is_refused_target_ip(const messages::IpLiteral& ip) {
  if (!ip.is_v6) return is_refused_target_ipv4({ip.octets[0], ip.octets[1], ip.octets[2], ip.octets[3]});
  const auto& o = ip.octets;
  if (o[0] == 0xFE && (o[1] & 0xC0) == 0xC0) return true;  // site-local fec0::/10, never global
  if (auto v4 = embedded_ipv4(o)) return is_refused_target_ipv4(*v4);
  return false;
}

}  // namespace

std::optional<std::string_view> is_local_target(std::string_view host) {
  if (auto ok = messages::validate_proxy_addr(host); !ok) return ok.error().text;
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (auto ip = messages::parse_ip_literal(bare)) {
    if (is_refused_target_ip(*ip)) return messages::proxy_addr_texts::kNotAllowed;
    return std::nullopt;
  }

  std::string n(host);
  while (!n.empty() && n.back() == '.') n.pop_back();
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (n.find('.') == std::string::npos) return texts::kLocalNetwork;
  // The name many systems give to the loopback address in their hosts file.
  if (n == "localhost.localdomain") return texts::kLocalNetwork;
  for (std::string_view end : {".localhost", ".local", ".internal", ".home.arpa"}) {
    if (n.size() >= end.size() && std::string_view(n).substr(n.size() - end.size()) == end)
      return texts::kLocalNetwork;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

HostPort split_host_port(std::string_view authority, std::uint16_t default_port) {
  std::string_view a = authority;
  if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  if (!a.empty() && a.front() == '[') {
    if (auto close = a.find(']', 1); close != std::string_view::npos) {
      HostPort hp{std::string(a.substr(1, close - 1)), default_port};
      std::string_view rest = a.substr(close + 1);
      if (!rest.empty() && rest.front() == ':')
        if (auto p = parse_port(rest.substr(1))) hp.port = *p;
      return hp;
    }
  }
  if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    if (auto p = parse_port(a.substr(colon + 1))) return HostPort{std::string(a.substr(0, colon)), *p};
  }
  return HostPort{std::string(a), default_port};
}

}  // namespace proxy_listener
