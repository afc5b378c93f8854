#include "appdata/data_dir.h"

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

namespace {

// "TALVORIN" under $APPDATA, else under $<xdg_var>, else under
// $HOME/<home_relative>, else ".".
std::filesystem::path app_folder(const char* xdg_var, const char* home_relative) {
  // APPDATA is taken as it stands, even when empty: tests and portable
  // set-ups point it anywhere, relative folders included.
  if (auto appdata = utf8_env("APPDATA")) return std::filesystem::path(*appdata) / kAppFolder;
  if (auto xdg = utf8_env(xdg_var); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / kAppFolder;
  if (auto home = utf8_env("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / home_relative / kAppFolder;
  return ".";
}

}  // namespace

std::filesystem::path data_dir() { return app_folder("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path user_data_dir() { return app_folder("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path state_dir() { return app_folder("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path cache_dir() { return app_folder("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path chat_dir() { return user_data_dir() / "chat"; }

std::filesystem::path dm_media_dir() { return user_data_dir() / "dm-media"; }

}  // namespace state
