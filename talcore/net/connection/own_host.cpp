/*
 * Cuts a server address down to its host name and looks that up in a list of names.
 */
#include "net/connection/own_host.h"

#include "service_constants.h"

namespace net {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
}  // namespace

bool is_own_host(std::string_view address, std::span<const std::string_view> own_hosts) {
  std::string_view host = address;
  // "Host.:443" becomes "Host." here and "Host" once the dots go; without a colon the whole
  // address stays.
  if (auto colon = address.rfind(':'); colon != std::string_view::npos) host = address.substr(0, colon);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // ":443" or "." leaves nothing, and that must not match an empty list entry.
  if (host.empty()) return false;
  for (auto own : own_hosts)
    if (equal_ascii_nocase(host, own)) return true;
  return false;
}

bool is_own_host(std::string_view address) { return is_own_host(address, service::kOwnHosts); }

}  // namespace net
