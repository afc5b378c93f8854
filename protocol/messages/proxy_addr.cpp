#include "messages/proxy_addr.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace messages {
namespace {

bool is_white_space(char32_t c) {
  // Unicode's White_Space property (PropList.txt), all 25 code points.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; 0 bytes used
// when it is not one. Only the white-space code points matter here, so the
// decoder need not reject overlongs beyond what the lead byte implies.
std::size_t decode_one(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  char32_t c;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

std::string_view strip_brackets(std::string_view t) {
  while (!t.empty() && t.front() == '[') t.remove_prefix(1);
  while (!t.empty() && t.back() == ']') t.remove_suffix(1);
  return t;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim_unicode_space(std::string_view t) {
  for (;;) {
    char32_t c;
    std::size_t n = decode_one(t, c);
    if (n == 0 || !is_white_space(c)) break;
    t.remove_prefix(n);
  }
  for (;;) {
    if (t.empty()) break;
    // Start of the last sequence: step back over at most three continuation bytes.
    std::size_t start = t.size() - 1;
    while (start > 0 && t.size() - start < 4 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    std::size_t n = decode_one(t.substr(start), c);
    if (n != t.size() - start || !is_white_space(c)) break;
    t.remove_suffix(n);
  }
  return t;
}

std::optional<IpLiteral> parse_ip_literal(std::string_view text) {
  // inet_pton is the standard parser of exactly these two forms: glibc's
  // refuses leading zeros, parts above 255, fewer or more than four IPv4
  // parts and zone indexes. It wants a C string, so a NUL inside can never
  // be part of an address.
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(text);
  IpLiteral ip;
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::memcpy(ip.octets.data(), &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    ip.is_v6 = true;
    std::memcpy(ip.octets.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

std::string ip_literal_text(const IpLiteral& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ip.is_v6) {
    ::inet_ntop(AF_INET6, ip.octets.data(), buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET, ip.octets.data(), buf, sizeof buf);
  }
  return buf;
}

bool is_non_public_ipv4(const std::array<std::uint8_t, 4>& o) {
  const unsigned a = o[0], b = o[1], c = o[2], d = o[3];
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 0 && c == 0) || (a == 192 && b == 168) ||
         (a == 198 && (b == 18 || b == 19)) || (a >= 224 && a <= 239) ||
         (a == 255 && b == 255 && c == 255 && d == 255);
}

bool is_non_public_ipv6(const std::array<std::uint8_t, 16>& o) {
  bool first_ten_zero = true;
  for (int i = 0; i < 10; ++i) first_ten_zero = first_ten_zero && o[i] == 0;
  bool first_fifteen_zero = first_ten_zero && o[10] == 0 && o[11] == 0 && o[12] == 0 && o[13] == 0 && o[14] == 0;
  if (first_fifteen_zero && (o[15] == 0 || o[15] == 1)) return true;  // :: and ::1
  if (o[0] == 0xFF) return true;                                        // ff00::/8
  if (o[0] == 0xFE && (o[1] & 0xC0) == 0x80) return true;               // fe80::/10
  if ((o[0] & 0xFE) == 0xFC) return true;                               // fc00::/7
  if (first_ten_zero && o[10] == 0xFF && o[11] == 0xFF)                  // ::ffff:0:0/96
    return is_non_public_ipv4({o[12], o[13], o[14], o[15]});
  return false;
}

bool is_non_public_ip(const IpLiteral& ip) {
  if (ip.is_v6) return is_non_public_ipv6(ip.octets);
  return is_non_public_ipv4({ip.octets[0], ip.octets[1], ip.octets[2], ip.octets[3]});
}

bool is_numeric_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  bool digits_and_dots = true;
  for (char c : host) digits_and_dots = digits_and_dots && ((c >= '0' && c <= '9') || c == '.');
  if (digits_and_dots) return true;

  std::string_view last;
  std::size_t pos = 0;
  for (;;) {
    std::size_t dot = host.find('.', pos);
    std::string_view label = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (label.size() > 2 && label[0] == '0' && lower_ascii(label[1]) == 'x') {
      bool all_hex = true;
      for (char c : label.substr(2)) all_hex = all_hex && is_hex_digit(lower_ascii(c));
      if (all_hex) return true;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (last.empty()) return false;
  for (char c : last)
    if (c < '0' || c > '9') return false;
  return true;
}

tl::expected<void, ProxyAddrRefusal> validate_proxy_addr(std::string_view text) {
  using Code = ProxyAddrRefusal::Code;
  namespace t = proxy_addr_texts;
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return tl::unexpected(ProxyAddrRefusal{Code::Empty, t::kEmpty});
  if (trimmed.size() > kMaxProxyAddrBytes) return tl::unexpected(ProxyAddrRefusal{Code::TooLong, t::kTooLong});
  if (trimmed.find("://") != std::string_view::npos)
    return tl::unexpected(ProxyAddrRefusal{Code::HasScheme, t::kHasScheme});
  if (trimmed.find_first_of("/@ ") != std::string_view::npos)
    return tl::unexpected(ProxyAddrRefusal{Code::ExtraChars, t::kExtraChars});
  // A control character inside: a NUL would cut the name the resolver is
  // given (another host than the one shown), a line break or a tab would
  // reach the log as written.
  for (const char c : trimmed)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return tl::unexpected(ProxyAddrRefusal{Code::ExtraChars, t::kExtraChars});
  const std::string_view host = strip_brackets(trimmed);
  if (auto ip = parse_ip_literal(host)) {
    if (is_non_public_ip(*ip)) return tl::unexpected(ProxyAddrRefusal{Code::NotAllowed, t::kNotAllowed});
    return {};
  }
  if (is_numeric_host(host)) return tl::unexpected(ProxyAddrRefusal{Code::NotAllowed, t::kNotAllowed});
  return {};
}

}  // namespace messages
