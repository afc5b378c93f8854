#pragma once
// Which links from the server the client opens in the browser: only https
// pages of the one host each kind of link belongs to (the service's web
// origin for the site-login offer, the sign-in provider's host for its
// link), never one with user information before the host. Pure; any thread.

#include <string>
#include <string_view>

namespace app {

// The provider's sign-in host (the build setting TAL_OAUTH_HOST).
std::string_view oauth_host_setting();
// The host (and port, when the origin names one) of deeplink::web_origin().
std::string web_origin_host();

struct LinkCheck {
  bool open = false;
  std::string scheme;  // lower case, printable ASCII only (for the log line)
  std::string host;    // as above; the part after any "@"
};
// `allowed_host` is compared with the link's whole authority, ignoring case.
LinkCheck check_link(std::string_view url, std::string_view allowed_host);
// "[ui] ссылку не открываю: <scheme>://<host>".
std::string refused_link_line(const LinkCheck& check);

}  // namespace app
