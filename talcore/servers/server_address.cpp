/*
 * Accepts an address in stages: quick checks on the raw text, normalisation, then length, port and
 * host checks on the result. The host is tried as a bracketed IPv6 literal, then as IPv4, then as
 * a name. The returned string is the normalised one, so callers should use it in place of their
 * input.
 */
#include "servers/server_address.h"

#include <asio/ip/address.hpp>

#include "servers/servers.h"

namespace servers {

namespace {

// ASCII letters, digits and '-' in labels of 1 to 63, no '-' at either
// end; a trailing dot is allowed. After normalize_addr a non-ASCII name is
// already in its ASCII (IDNA) form, so anything else is not a host.
bool is_host_name(std::string_view h) {
  // Only one dot is dropped; "a.." still ends in an empty label and is refused.
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (h.empty() || h.size() > 253) return false;
  std::size_t start = 0;
  // `<=` lets a remaining final dot show up as an empty label: for "a." the second pass starts at
  // 2, the size, and fails.
  while (start <= h.size()) {
    const std::size_t dot = std::min(h.find('.', start), h.size());
    const std::string_view label = h.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  return true;
}

// Bytes from 0x80 up pass, so UTF-8 names can reach the IDNA step.
bool printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

tl::expected<std::string, std::string> check_server_address(std::string_view text) {
  // Checked before normalising too: IDNA must never see a NUL or a control.
  if (!printable(text)) return tl::unexpected(std::string("в адресе сервера непечатные символы"));
  // Looser than the final limit, because trimming and conversion can shorten the text.
  if (text.size() > 4 * kMaxServerAddressBytes) return tl::unexpected(std::string("адрес сервера слишком длинный"));
  const std::string addr = normalize_addr(text);
  if (addr.empty()) return tl::unexpected(std::string("пустой адрес сервера"));
  if (addr.size() > kMaxServerAddressBytes) return tl::unexpected(std::string("адрес сервера слишком длинный"));
  if (!printable(addr)) return tl::unexpected(std::string("в адресе сервера непечатные символы"));

  // The last colon is the port's, as IPv6 colons sit inside brackets. A bare "::1" splits into
  // host ":" and port "1" and is refused below as a host.
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return tl::unexpected(std::string("в адресе сервера нет порта"));
  const std::string_view host = std::string_view(addr).substr(0, colon);
  const std::string_view port = std::string_view(addr).substr(colon + 1);
  unsigned long value = 0;
  // Five digits keep `value` at 99999 or less, so the sum below cannot overflow.
  if (port.empty() || port.size() > 5) return tl::unexpected(std::string("порт сервера должен быть от 1 до 65535"));
  for (char c : port) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("порт сервера должен быть от 1 до 65535"));
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return tl::unexpected(std::string("порт сервера должен быть от 1 до 65535"));

  std::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const auto a = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    // A scope id names an interface of one machine, so it has no meaning in a shared address.
    if (ec || a.scope_id() != 0) return tl::unexpected(std::string("неверный адрес сервера"));
    return addr;
  }
  (void)asio::ip::make_address_v4(std::string(host), ec);
  if (!ec) return addr;
  if (!is_host_name(host)) return tl::unexpected(std::string("неверный адрес сервера"));
  return addr;
}

}  // namespace servers
