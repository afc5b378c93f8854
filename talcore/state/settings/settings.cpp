#include "state/settings/settings.h"

#include <cstdlib>
#include <string_view>

#include "data_protection.h"
#include "service_constants.h"
#include "appdata/data_dir.h"
#include "state/settings/settings_store.h"
#include "messages/wire.h"  // is_valid_utf8

namespace state {

Settings::Settings() = default;
Settings::Settings(const Settings&) = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(const Settings&) = default;
Settings& Settings::operator=(Settings&&) noexcept = default;
Settings::~Settings() = default;
namespace {

// Stands in when the platform has no data protection at all (no HOME):
// secrets then neither load nor save, and never go to disk in clear.
class NoProtection final : public platform::DataProtection {
 public:
  explicit NoProtection(platform::PlatformError why) : why_(std::move(why)) {}
  tl::expected<std::vector<std::uint8_t>, platform::PlatformError> protect(std::span<const std::uint8_t>) const override {
    return tl::unexpected(why_);
  }
  tl::expected<std::vector<std::uint8_t>, platform::PlatformError> unprotect(
      std::span<const std::uint8_t>) const override {
    return tl::unexpected(why_);
  }

 private:
  platform::PlatformError why_;
};

// The environment (HOME, XDG_DATA_HOME) is read anew for every load and
// save, like the data folder.
std::unique_ptr<platform::DataProtection> platform_protection() {
  auto made = platform::make_data_protection();
  if (made) return std::move(*made);
  return std::make_unique<NoProtection>(made.error());
}

}  // namespace

std::string default_nickname() {
  std::optional<std::string_view> taken = utf8_env("USERNAME");
  if (!taken) taken = utf8_env("USER");
  if (taken && !taken->empty()) return std::string(*taken);
  return "Без имени";
}

Settings Settings::defaults() {
  Settings s;
  s.nickname = default_nickname();
  s.last_server = std::string(service::kDefaultServerHost) + ":7001";
  return s;
}

Settings Settings::load() { return load_settings(data_dir(), *platform_protection()).settings; }

void Settings::save(const Settings& settings) { save_settings(data_dir(), settings, *platform_protection()); }

}  // namespace state
