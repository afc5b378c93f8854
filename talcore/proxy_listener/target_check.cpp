#include "proxy_listener/target_check.h"

#include "messages/proxy_addr.h"
#include "proxy_listener/proxy_texts.h"

namespace proxy_listener {

std::optional<std::string_view> is_local_target(std::string_view host) {
  if (auto ok = messages::validate_proxy_addr(host); !ok) return ok.error().text;
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (messages::parse_ip_literal(bare)) return std::nullopt;  // public: the check above refused the rest

  std::string n(host);
  while (!n.empty() && n.back() == '.') n.pop_back();
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (n.find('.') == std::string::npos) return texts::kLocalNetwork;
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
