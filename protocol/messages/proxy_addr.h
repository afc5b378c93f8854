#pragma once
// Whether a text may serve as a proxy host or as a target of the local proxy:
// refuses empty, overlong, scheme-prefixed and oddly written texts, and every
// host that is, or that some resolver could read as, an address outside the
// public internet. Pure functions without state: any thread. Nothing here
// resolves a name or touches the network.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace messages {

// The five refusals. The callers show or log the text unchanged.
struct ProxyAddrRefusal {
  enum class Code : std::uint8_t { Empty, TooLong, HasScheme, ExtraChars, NotAllowed };
  Code code;
  std::string_view text;

  friend bool operator==(const ProxyAddrRefusal& a, const ProxyAddrRefusal& b) { return a.code == b.code; }
};

namespace proxy_addr_texts {
inline constexpr std::string_view kEmpty = "пустой адрес";
inline constexpr std::string_view kTooLong = "слишком длинный адрес";
inline constexpr std::string_view kHasScheme = "адрес без схемы: socks5:// писать не надо";
inline constexpr std::string_view kExtraChars = "в адресе лишние символы";
inline constexpr std::string_view kNotAllowed = "такой адрес не разрешён";
}  // namespace proxy_addr_texts

// Longest accepted host text, in UTF-8 bytes after trimming.
inline constexpr std::size_t kMaxProxyAddrBytes = 255;

// The UTF-8 text with every leading and trailing Unicode White_Space code
// point removed (invalid bytes stop the trimming).
std::string_view trim_unicode_space(std::string_view text);

// An IP address in network order: 4 octets (IPv4) or 16 (IPv6).
struct IpLiteral {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> octets{};  // IPv4 uses the first four

  friend bool operator==(const IpLiteral&, const IpLiteral&) = default;
};

// The whole text as an IP address: IPv4 as exactly four decimal parts 0-255
// without leading zeros; IPv6 in the RFC 4291 text form (double colon and a
// trailing dotted IPv4 part allowed, no zone index). Anything else: nullopt.
std::optional<IpLiteral> parse_ip_literal(std::string_view text);

// The address's standard text form (IPv6 as RFC 5952 writes it).
std::string ip_literal_text(const IpLiteral& ip);

// True for the unspecified, loopback, private, shared (CGNAT), link-local,
// IETF-protocol, benchmarking, multicast and broadcast IPv4 ranges, and for
// the IPv6 unspecified, loopback, multicast, link-local and unique-local
// ranges plus IPv4-mapped addresses whose IPv4 part is non-public.
bool is_non_public_ip(const IpLiteral& ip);
bool is_non_public_ipv4(const std::array<std::uint8_t, 4>& a);
bool is_non_public_ipv6(const std::array<std::uint8_t, 16>& a);

// True when some resolver could read the name as a number: only digits and
// dots (123, 127.1, 010.0.0.1), a label "0x" + hex digits (0x7f.1), or a last
// label of digits only (host.123). Trailing dots are ignored first.
bool is_numeric_host(std::string_view host);

// Accepts the text or gives the first refusal that applies. The text is
// trimmed of Unicode white space first; brackets around an IPv6 address are
// allowed ([::1] is checked as ::1).
tl::expected<void, ProxyAddrRefusal> validate_proxy_addr(std::string_view text);

}  // namespace messages
