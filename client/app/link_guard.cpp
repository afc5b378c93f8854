/*
 * Decides whether a link may be opened, and keeps the parts of it that a log line needs.
 * check_link cuts the text by hand into scheme, authority and host and fills its result on a
 * refusal too, so refused_link_line can tell what was turned away. The two host getters supply
 * values a caller can pass as the allowed host.
 */
#include "app/link_guard.h"

#include <algorithm>
#include <cctype>

#include "deeplink/invite_link.h"

#ifndef TAL_OAUTH_HOST
#define TAL_OAUTH_HOST "accounts.example"
#endif

#include "clientlog/tags.h"

namespace app {

namespace {
constexpr std::size_t kLogPartMax = 120;

// Changes A to Z only, so the result doesn't depend on the locale as std::tolower would.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// What goes into the log: printable ASCII only, so a link cannot forge lines.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() >= kLogPartMax) break;
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x21 && u < 0x7F) ? c : '?';
  }
  return out;
}

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}
}  // namespace

std::string_view oauth_host_setting() { return TAL_OAUTH_HOST; }

std::string web_origin_host() {
  const std::string origin = deeplink::web_origin();
  const auto at = origin.find("://");
  return at == std::string::npos ? origin : origin.substr(at + 3);
}

LinkCheck check_link(std::string_view url, std::string_view allowed_host) {
  LinkCheck r;
  std::size_t colon = 0;
  while (colon < url.size() && scheme_char(url[colon])) ++colon;
  const bool has_scheme = colon > 0 && colon < url.size() && url[colon] == ':' &&
                          std::isalpha(static_cast<unsigned char>(url[0]));
  // "site.example/x" ends up here: dots count as scheme characters, so the scan stops at the
  // slash, which is no colon.
  if (!has_scheme) {
    r.host = printable(url.substr(0, std::min<std::size_t>(url.size(), kLogPartMax)));
    return r;
  }
  r.scheme = printable(lowered(url.substr(0, colon)));
  std::string_view rest = url.substr(colon + 1);
  const bool slashes = rest.substr(0, 2) == "//";
  if (slashes) rest.remove_prefix(2);
  // Without "//" there is no host at all ("javascript:", "mailto:").
  const std::size_t end = slashes ? std::min(rest.size(), rest.find_first_of("/?#\\")) : 0;
  const std::string_view authority = rest.substr(0, end);
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  r.host = printable(lowered(host));
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
  // Compares the raw authority, not r.host, which is cut at 120 characters and has bytes replaced
  // by "?". An empty allowed host matches nothing.
  r.open = clean && slashes && r.scheme == "https" && at == std::string_view::npos && !authority.empty() &&
           lowered(authority) == lowered(allowed_host);
  return r;
}

std::string refused_link_line(const LinkCheck& check) { return clientlog::tagged<clientlog::tags::kUi, "ссылку не открываю: ">() + check.scheme + "://" + check.host; }

}  // namespace app
