#pragma once
// The desktop's proxy settings as a test reads and writes them: the gsettings
// program on the test's own GSettings (GIO's keyfile backend under the test
// home's XDG_CONFIG_HOME; test_home.h sets both). Fixed command lines only.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tal_test {

// Whether the desktop settings a test touches are the scratch keyfile.
inline bool gsettings_is_scratch() {
  const char* b = std::getenv("GSETTINGS_BACKEND");
  return b && std::string(b) == "keyfile" && std::getenv("XDG_CONFIG_HOME");
}

// `gsettings get org.gnome.system.proxy <key>` without its line end
// ("'auto'", "'http://…'"); "<failed>" when it could not run.
inline std::string gsettings_proxy_get(const std::string& key) {
  const std::string cmd = "gsettings get org.gnome.system.proxy " + key;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<failed>";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) return "<failed>";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// `gsettings set org.gnome.system.proxy <key> <gvariant text>`.
inline bool gsettings_proxy_set(const std::string& key, const std::string& value) {
  const std::string cmd = "gsettings set org.gnome.system.proxy " + key + " \"" + value + "\"";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tal_test
