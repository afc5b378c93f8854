/*
 * Builds the messages sent to a SOCKS5 or HTTP CONNECT upstream and decodes the parts of its
 * answers that need parsing. The functions work on buffers alone and do no I/O, so the caller
 * sends, receives and keeps the order of the exchange. For SOCKS5 that order is greeting,
 * auth_request if the upstream picks the login method, then connect_request, whose answer carries
 * the address for read_reply_addr. For HTTP it is http_connect_request, then http_status_code on
 * the reply head. Failures reported as Socks5Error here have the kind Protocol.
 */
#include "socks5/socks5_wire.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "messages/proxy_addr.h"
#include "socks5/socks5_texts.h"
#include "state/shared/lossy_utf8.h"

namespace socks5 {
namespace {

Socks5Error protocol_error(std::string text) { return Socks5Error{Socks5Error::Kind::Protocol, std::move(text)}; }

void put_port(std::vector<std::uint8_t>& buf, std::uint16_t port) {
  buf.push_back(static_cast<std::uint8_t>(port >> 8));
  buf.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

std::string base64(std::string_view in) {
  // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. Five input bytes need 4 *
  // ((5 + 2) / 3) = 8 characters, so 9 are reserved and the resize below drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

std::vector<std::uint8_t> greeting(std::string_view login) {
  if (login.empty()) return {0x05, 0x01, 0x00};
  return {0x05, 0x02, 0x00, 0x02};
}

std::vector<std::uint8_t> auth_request(std::string_view login, std::string_view password) {
  std::vector<std::uint8_t> out;
  out.reserve(3 + login.size() + password.size());
  out.push_back(0x01);
  // The length field is a single byte: a 256-byte login would be announced as 0 with all its bytes
  // still following, so the caller's length check must come first.
  out.push_back(static_cast<std::uint8_t>(login.size()));
  out.insert(out.end(), login.begin(), login.end());
  out.push_back(static_cast<std::uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
  return out;
}

void write_target_addr(std::vector<std::uint8_t>& buf, std::string_view host, std::uint16_t port) {
  // Literals are tried first, so that a numeric address goes out as raw octets and not as a name
  // for the upstream to resolve.
  if (auto ip = messages::parse_ip_literal(host)) {
    buf.push_back(ip->is_v6 ? 0x04 : 0x01);
    buf.insert(buf.end(), ip->octets.begin(), ip->octets.begin() + (ip->is_v6 ? 16 : 4));
  } else {
    // The same n feeds the length byte and the copy, so the two agree even when a long name is
    // cut: 300 bytes go out as length 255 and 255 bytes.
    const std::size_t n = std::min<std::size_t>(host.size(), 255);
    buf.push_back(0x03);
    buf.push_back(static_cast<std::uint8_t>(n));
    buf.insert(buf.end(), host.begin(), host.begin() + static_cast<std::ptrdiff_t>(n));
  }
  put_port(buf, port);
}

std::vector<std::uint8_t> connect_request(std::string_view host, std::uint16_t port) {
  std::vector<std::uint8_t> out{0x05, 0x01, 0x00};
  write_target_addr(out, host, port);
  return out;
}

tl::expected<ReplyAddr, Socks5Error> read_reply_addr(std::span<const std::uint8_t> b) {
  if (b.empty()) return tl::unexpected(protocol_error(texts::kEmptyReplyAddr));
  ReplyAddr r;
  std::size_t port_at;
  switch (b[0]) {
    case 0x01: {
      if (b.size() < 5) return tl::unexpected(protocol_error(texts::kShortIpv4));
      messages::IpLiteral ip;
      std::copy(b.begin() + 1, b.begin() + 5, ip.octets.begin());
      r.host = messages::ip_literal_text(ip);
      port_at = 5;
      break;
    }
    case 0x03: {
      if (b.size() < 2) return tl::unexpected(protocol_error(texts::kNoNameLength));
      const std::size_t len = b[1];
      // Covers ATYP, the length byte and the name; a length of 0 passes and gives an empty host.
      if (b.size() < len + 2) return tl::unexpected(protocol_error(texts::kShortName));
      // The name is whatever bytes the upstream sent. Cleaning may change its length, so port_at
      // is computed from len and not from r.host.
      r.host = state::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()) + 2, len));
      port_at = len + 2;
      break;
    }
    case 0x04: {
      if (b.size() < 17) return tl::unexpected(protocol_error(texts::kShortIpv6));
      messages::IpLiteral ip;
      ip.is_v6 = true;
      std::copy(b.begin() + 1, b.begin() + 17, ip.octets.begin());
      r.host = messages::ip_literal_text(ip);
      port_at = 17;
      break;
    }
    default:
      return tl::unexpected(protocol_error(fmt::format(fmt::runtime(texts::kUnknownAtyp), b[0])));
  }
  if (b.size() < port_at + 2) return tl::unexpected(protocol_error(texts::kNoPort));
  r.port = static_cast<std::uint16_t>((b[port_at] << 8) | b[port_at + 1]);
  r.used = port_at + 2;
  return r;
}

const char* rep_text(std::uint8_t rep) {
  // The table starts at code 1, so code 5 reads entry 4, "соединение отвергнуто".
  if (rep >= 1 && rep <= 8) return texts::kRepTexts[rep - 1];
  return texts::kRepUnknown;
}

tl::expected<std::string, Socks5Error> http_connect_request(std::string_view host, std::uint16_t port,
                                                            std::string_view login, std::string_view password) {
  for (char c : host) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
    // unsigned they pass, so UTF-8 names are accepted.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return tl::unexpected(protocol_error(texts::kTargetControlChars));
  }
  const auto ip = messages::parse_ip_literal(host);
  // Brackets keep the address's own colons apart from the port: ::1 with port 443 becomes
  // [::1]:443.
  const std::string authority =
      ip && ip->is_v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  std::string req = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (!login.empty()) {
    std::string pair;
    pair.reserve(login.size() + 1 + password.size());
    pair.append(login).append(":").append(password);
    req += fmt::format("Proxy-Authorization: Basic {}\r\n", base64(pair));
  }
  // The empty line ends the request head; without it the upstream would keep waiting for more
  // headers.
  req += "\r\n";
  return req;
}

// In "HTTP/1.1 200 OK" the space is at 8, so the digits are read from 9 to 11 and the character at
// 12 must end the number.
int http_status_code(std::string_view head) {
  // "HTTP/" + version + one space + three digits.
  if (head.substr(0, 5) != "HTTP/") return -1;
  std::size_t sp = head.find(' ');
  // Guarantees that the three positions after the space exist before the loop indexes them.
  if (sp == std::string_view::npos || sp > 12 || head.size() < sp + 4) return -1;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return -1;
    code = code * 10 + (head[i] - '0');
  }
  // Rejects a longer number such as 2000 instead of reading it as 200; a head that stops right
  // after the digits is accepted.
  if (head.size() > sp + 4 && head[sp + 4] != ' ' && head[sp + 4] != '\r') return -1;
  return code;
}

}  // namespace socks5
