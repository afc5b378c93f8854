#include "state/data_dir.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "messages/wire.h"  // is_valid_utf8

namespace state {
std::optional<std::string_view> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (!messages::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::filesystem::path data_dir() {
  constexpr std::string_view kFolder = "TALVORIN";
  // APPDATA is taken as it stands, even when empty: tests and portable
  // set-ups point it anywhere, relative folders included.
  if (auto appdata = utf8_env("APPDATA")) return std::filesystem::path(*appdata) / kFolder;
  // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME is ignored.
  if (auto xdg = utf8_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / kFolder;
  if (auto home = utf8_env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config" / kFolder;
  return ".";
}

std::filesystem::path chat_dir() { return data_dir() / "chat"; }

std::filesystem::path dm_media_dir() { return data_dir() / "dm-media"; }

}  // namespace state
