#include "proxy_listener/target_check.h"

#include <array>
#include <iterator>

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


// Code points a resolver may fold into ASCII before it reads the name: every
// non-ASCII decimal digit, and every character whose compatibility form
// (NFKC, as IDNA mappings apply it) holds an ASCII letter, digit or dot
// ("１２７．０．０．１", "ｌｏｃａｌｈｏｓｔ", "①"), plus the ideographic full
// stops that IDNA reads as dots. Made from the Unicode 14.0 character
// database; sorted, inclusive ranges.
struct TargetFoldRange {
  char32_t first, last;
};
constexpr TargetFoldRange kTargetFoldsToAscii[] = {
    {0xAA, 0xAA}, {0xB2, 0xB3}, {0xB9, 0xBA}, {0xBC, 0xBE}, {0x132, 0x133}, {0x13F, 0x140}, {0x149, 0x149},
    {0x17F, 0x17F}, {0x1C4, 0x1CC}, {0x1F1, 0x1F3}, {0x2B0, 0x2B0}, {0x2B2, 0x2B3}, {0x2B7, 0x2B8}, {0x2E1, 0x2E3},
    {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F}, {0x9E6, 0x9EF}, {0xA66, 0xA6F}, {0xAE6, 0xAEF},
    {0xB66, 0xB6F}, {0xBE6, 0xBEF}, {0xC66, 0xC6F}, {0xCE6, 0xCEF}, {0xD66, 0xD6F}, {0xDE6, 0xDEF}, {0xE50, 0xE59},
    {0xED0, 0xED9}, {0xF20, 0xF29}, {0x1040, 0x1049}, {0x1090, 0x1099}, {0x17E0, 0x17E9}, {0x1810, 0x1819},
    {0x1946, 0x194F}, {0x19D0, 0x19D9}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9},
    {0x1C40, 0x1C49}, {0x1C50, 0x1C59}, {0x1D2C, 0x1D2C}, {0x1D2E, 0x1D2E}, {0x1D30, 0x1D31}, {0x1D33, 0x1D3A},
    {0x1D3C, 0x1D3C}, {0x1D3E, 0x1D43}, {0x1D47, 0x1D49}, {0x1D4D, 0x1D4D}, {0x1D4F, 0x1D50}, {0x1D52, 0x1D52},
    {0x1D56, 0x1D58}, {0x1D5B, 0x1D5B}, {0x1D62, 0x1D65}, {0x1D9C, 0x1D9C}, {0x1DA0, 0x1DA0}, {0x1DBB, 0x1DBB},
    {0x1E9A, 0x1E9A}, {0x2024, 0x2026}, {0x2070, 0x2071}, {0x2074, 0x2079}, {0x207F, 0x2089}, {0x2090, 0x2093},
    {0x2095, 0x209C}, {0x20A8, 0x20A8}, {0x2100, 0x2103}, {0x2105, 0x2106}, {0x2109, 0x210E}, {0x2110, 0x2113},
    {0x2115, 0x2116}, {0x2119, 0x211D}, {0x2120, 0x2122}, {0x2124, 0x2124}, {0x2128, 0x2128}, {0x212A, 0x212A},
    {0x212C, 0x212D}, {0x212F, 0x2131}, {0x2133, 0x2134}, {0x2139, 0x2139}, {0x213B, 0x213B}, {0x2145, 0x2149},
    {0x2150, 0x217F}, {0x2189, 0x2189}, {0x2460, 0x24EA}, {0x2C7C, 0x2C7D}, {0x3002, 0x3002}, {0x3250, 0x325F},
    {0x32B1, 0x32CF}, {0x3358, 0x337A}, {0x3380, 0x33FF}, {0xA620, 0xA629}, {0xA7F2, 0xA7F4}, {0xA8D0, 0xA8D9},
    {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59}, {0xABF0, 0xABF9}, {0xFB00, 0xFB06},
    {0xFE19, 0xFE19}, {0xFE30, 0xFE30}, {0xFE52, 0xFE52}, {0xFF0E, 0xFF0E}, {0xFF10, 0xFF19}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A}, {0xFF61, 0xFF61}, {0x104A0, 0x104A9}, {0x107A5, 0x107A5}, {0x10D30, 0x10D39},
    {0x11066, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9},
    {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739},
    {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D400, 0x1D454}, {0x1D456, 0x1D49C},
    {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9},
    {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514},
    {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
    {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A3}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E950, 0x1E959}, {0x1F100, 0x1F10A}, {0x1F110, 0x1F12E}, {0x1F130, 0x1F14F}, {0x1F16A, 0x1F16C},
    {0x1F190, 0x1F190}, {0x1FBF0, 0x1FBF9},
};

bool target_folds_to_ascii(char32_t c) {
  std::size_t lo = 0, hi = std::size(kTargetFoldsToAscii);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (c < kTargetFoldsToAscii[mid].first) {
      hi = mid;
    } else if (c > kTargetFoldsToAscii[mid].last) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// A target name is handed to the upstream as text, and the upstream's
// resolver reads it its own way: a C library stops at a NUL
// ("127.0.0.1\0x" is 127.0.0.1 there), takes "%zone" after an IPv6 address
// ("::ffff:127.0.0.1%lo"), and an IDNA mapping folds full-width digits and
// dots into ASCII. The address rules here only see what the text says
// literally, so a name with any of those is refused before them: control
// characters, '%', bytes that are no UTF-8, and the folding code points.
bool target_text_is_odd(std::string_view host) {
  std::size_t i = 0;
  while (i < host.size()) {
    const auto b0 = static_cast<unsigned char>(host[i]);
    if (b0 < 0x80) {
      if (b0 < 0x20 || b0 == 0x7F || b0 == '%') return true;
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      c = b0 & 0x07;
    } else {
      return true;
    }
    if (host.size() - i < len) return true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(host[i + k]);
      if ((b & 0xC0) != 0x80) return true;
      c = (c << 6) | (b & 0x3F);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return true;  // overlong or a surrogate
    if (c == 0x85 || (c >= 0x80 && c < 0xA0)) return true;  // C1 controls
    if (target_folds_to_ascii(c)) return true;
    i += len;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> is_local_target(std::string_view host) {
  if (auto ok = messages::validate_proxy_addr(host); !ok) return ok.error().text;
  if (target_text_is_odd(host)) return messages::proxy_addr_texts::kExtraChars;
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
