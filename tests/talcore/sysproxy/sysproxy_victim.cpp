// A stand-in for a running client, for the kill test: starts a local proxy,
// points the system proxy at its script, prints "<port> <url>" and waits to
// be killed (at most 60 s). APPDATA names its data folder.

#include <unistd.h>

#include <cstdio>

#include "proxy_listener/pac_script.h"
#include "proxy_listener/proxy_listener.h"
#include "sysproxy/sysproxy.h"

int main() {
  auto h = proxy_listener::start({"upstream.test", "", "", 1080}, 0, {});
  if (!h) return 2;
  const std::string url = proxy_listener::pac_url(h->port(), h->generation());
  if (!sysproxy::point_to_pac(url)) return 3;
  std::printf("%u %s\n", static_cast<unsigned>(h->port()), url.c_str());
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) ::usleep(100'000);
  return 0;
}
