#pragma once
// The byte formats the upstream client writes and reads (RFC 1928 greeting,
// CONNECT request and reply address; RFC 1929 login; the HTTP CONNECT request
// for kind-1 upstreams). Pure functions: any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "socks5/socks5_error.h"

namespace socks5 {

// 05 02 00 02 when a login is set (no authentication, username/password),
// else 05 01 00.
std::vector<std::uint8_t> greeting(std::string_view login);

// 01 ULEN login PLEN password. The caller has checked both fit 255 bytes.
std::vector<std::uint8_t> auth_request(std::string_view login, std::string_view password);

// Appends ATYP, DST.ADDR and DST.PORT: an IPv4 literal as 01 + 4 octets, an
// IPv6 literal (no brackets) as 04 + 16 octets, anything else as 03 + a length
// byte + the first at most 255 bytes of the name; the port in network order.
void write_target_addr(std::vector<std::uint8_t>& buf, std::string_view host, std::uint16_t port);

// 05 01 00 + write_target_addr.
std::vector<std::uint8_t> connect_request(std::string_view host, std::uint16_t port);

struct ReplyAddr {
  std::string host;  // dotted IPv4, RFC 5952 IPv6, or the name (lossy UTF-8)
  std::uint16_t port = 0;
  std::size_t used = 0;  // bytes taken from the input, ATYP included
  friend bool operator==(const ReplyAddr&, const ReplyAddr&) = default;
};

// Parses ATYP, BND.ADDR and BND.PORT at the start of `bytes`.
tl::expected<ReplyAddr, Socks5Error> read_reply_addr(std::span<const std::uint8_t> bytes);

// The text of a non-zero REP code in "прокси отказал: {}".
const char* rep_text(std::uint8_t rep);

// "CONNECT host:port HTTP/1.1", Host, and Proxy-Authorization: Basic when a
// login is set. An IPv6 literal is written in brackets. Refuses a host with
// control characters or blanks, which would let it add header lines.
tl::expected<std::string, Socks5Error> http_connect_request(std::string_view host, std::uint16_t port,
                                                            std::string_view login, std::string_view password);

// The status code of an HTTP reply head ("HTTP/1.x NNN ..."), or -1 when the
// head does not start like one.
int http_status_code(std::string_view head);

}  // namespace socks5
