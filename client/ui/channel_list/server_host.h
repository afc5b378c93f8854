#pragma once
// The display name of a server address no list knows: its host part, and
// the service's own web host in its Unicode form rather than punycode.
// Pure; any thread.

#include <string>
#include <string_view>

namespace ui {

// host := the text before the first ':'; when it is exactly web_domain
// (the build's TAL_WEB_DOMAIN, in its ASCII form, passed in so tests pick
// it), the Unicode form libidn2 gives; else the host unchanged.
std::string server_host_label(std::string_view address, std::string_view web_domain);

}  // namespace ui
