// server_host_label: libidn2 turns the own punycode host into its Unicode form.

#include "ui/channel_list/server_host.h"

#include <idn2.h>

#include <cstdlib>

namespace ui {

std::string server_host_label(std::string_view address, std::string_view web_domain) {
  const std::string host(address.substr(0, address.find(':')));
  if (web_domain.empty() || host != web_domain) return host;
  char* out = nullptr;
  if (idn2_to_unicode_8z8z(host.c_str(), &out, 0) != IDN2_OK || !out) {
    std::free(out);
    return host;  // an ill-formed label stays as typed
  }
  std::string label(out);
  idn2_free(out);
  return label;
}

}  // namespace ui
