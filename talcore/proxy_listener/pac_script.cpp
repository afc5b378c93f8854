/*
 * Builds the JavaScript that tells a browser which hosts go through the local proxy. List entries
 * are expected to have passed normalize_domain before they reach pac_script, which pastes them
 * into string literals without escaping. The order of the generated tests matters, since the first
 * return that matches decides.
 */
#include "proxy_listener/pac_script.h"

#include <fmt/format.h>

#include "service_constants.h"

namespace proxy_listener {

std::optional<std::string> normalize_domain(std::string_view entry) {
  // Trim white space (ASCII: a domain can only be ASCII anyway).
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!entry.empty() && is_space(entry.front())) entry.remove_prefix(1);
  while (!entry.empty() && is_space(entry.back())) entry.remove_suffix(1);
  std::string s(entry);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Runs after lower-casing, so "Game.EXE" is dropped too, and it needs its own test because such
  // a name has a dot and would pass the next one.
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".exe") == 0) return std::nullopt;
  if (s.find('.') == std::string::npos) return std::nullopt;
  // A view into s, so the result is copied out at the end. "*.*.Example.com." ends up as
  // "example.com".
  std::string_view r = s;
  while (r.substr(0, 2) == "*.") r.remove_prefix(2);
  while (!r.empty() && r.front() == '.') r.remove_prefix(1);
  while (!r.empty() && r.back() == '.') r.remove_suffix(1);
  if (r.empty() || r.size() > 253) return std::nullopt;
  // This also keeps quotes, backslashes and line breaks out of the script's string literals.
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
  return std::string(r);
}

std::vector<std::string> normalize_domains(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries)
    if (auto d = normalize_domain(e)) out.push_back(std::move(*d));
  return out;
}

OwnDomains service_own_domains() {
  return OwnDomains{std::string(service::kWebDomain), std::string(service::kSecondDomain)};
}

std::string pac_url(std::uint16_t port, std::uint64_t generation) {
  // Each new generation changes the URL, although the query plays no part in choosing the reply.
  return fmt::format("http://127.0.0.1:{}/proxy.pac?v={}", port, generation);
}

std::string pac_script(std::uint16_t port, std::uint64_t generation, const std::vector<std::string>& domains,
                       const OwnDomains& own) {
  const std::string p = fmt::format("PROXY 127.0.0.1:{}", port);
  std::string s;
  s.reserve(1536 + domains.size() * 96);
  s += fmt::format("// Ладакс, прокси канала, поколение {}\n", generation);
  s += "function FindProxyForURL(url, host) {\n";
  s += "  if (isPlainHostName(host)\n";
  s += "      || shExpMatch(host, \"localhost\") || shExpMatch(host, \"*.local\")\n";
  s += "      || shExpMatch(host, \"127.*\") || shExpMatch(host, \"10.*\")\n";
  s += "      || shExpMatch(host, \"192.168.*\")\n";
  for (int n = 16; n <= 31; ++n) s += fmt::format("      || shExpMatch(host, \"172.{}.*\")\n", n);
  s += "  ) return \"DIRECT\";\n";
  // Placed before the channel's list, so these two stay direct even when the list names them.
  for (const std::string* d : {&own.first, &own.second})
    s += fmt::format("  if (host == \"{0}\" || shExpMatch(host, \"*.{0}\")) return \"DIRECT\";\n", *d);
  // A list of nothing but ".exe" entries normalises to empty and so takes the else branch, where
  // every host not matched above goes through the proxy.
  if (!domains.empty()) {
    for (const auto& d : domains)
      s += fmt::format("  if (host == \"{0}\" || shExpMatch(host, \"*.{0}\")) return \"{1}\";\n", d, p);
    s += "  return \"DIRECT\";\n";
  } else {
    s += "\n";
    s += fmt::format("  return \"{}\";\n", p);
  }
  s += "}\n";
  return s;
}

}  // namespace proxy_listener
