/*
 * Wraps another Registry so that writing or deleting AutoConfigURL also changes the desktop's
 * proxy settings; other values pass straight through. DesktopRegistry wraps each key it opens in a
 * DesktopKey, which saves the desktop's mode and URL in the inner store before the first change
 * and restores them on deletion. The saved mode doubles as the marker that the desktop is
 * currently pointed at our URL.
 */
#include "linux/gsettings_registry.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

namespace platform::linux_backend {
namespace {

// A REG_SZ value's text (UTF-16LE with a NUL); only what this file writes
// is read back, so the ASCII subset is enough and anything else is dropped.
std::optional<std::string> sz_text(const RegValue& v) {
  if (v.type != kRegSz && v.type != kRegExpandSz) return std::nullopt;
  std::string out;
  // Takes two bytes at a time, low byte first, and ignores an odd last byte: 61 00 75 00 00 00
  // (hex) gives "au".
  for (std::size_t i = 0; i + 1 < v.bytes.size(); i += 2) {
    const unsigned u = v.bytes[i] | (v.bytes[i + 1] << 8);
    if (u == 0) break;
    if (u < 0x80) out.push_back(static_cast<char>(u));
  }
  return out;
}

struct GSettingsRef {
  GSettings* s;
  // g_settings_new() aborts the process when the schema is not installed, so
  // desktop_proxy_schema_installed() must have returned true before one of these is made.
  GSettingsRef() : s(g_settings_new(kDesktopProxySchema)) {}
  ~GSettingsRef() { g_object_unref(s); }
  std::string get(const char* key) const {
    gchar* v = g_settings_get_string(s, key);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  }
  void set(const char* key, const std::string& v) { g_settings_set_string(s, key, v.c_str()); }
};

// GSettings' own objects are not to be shared between threads without care;
// every desktop write of this process goes through this one lock.
std::mutex& desktop_mutex() {
  static std::mutex m;
  return m;
}

class DesktopKey final : public RegistryKey {
 public:
  explicit DesktopKey(std::unique_ptr<RegistryKey> inner) : inner_(std::move(inner)) {}

  tl::expected<RegValue, PlatformError> query_value(std::string_view name) override {
    return inner_->query_value(name);
  }

  tl::expected<void, PlatformError> set_string(std::string_view name, std::string_view utf8) override {
    if (name != "AutoConfigURL") return inner_->set_string(name, utf8);
    std::lock_guard lock(desktop_mutex());
    // The desktop's values before the first pointing are kept once.
    if (!inner_->query_value(kSavedModeValue)) {
      // Saved only when no saved mode exists. With the desktop on "manual", a second call would
      // otherwise record our own "auto" and the later restore would lose "manual".
      GSettingsRef g;
      if (auto r = inner_->set_string(kSavedModeValue, g.get("mode")); !r) return r;
      if (auto r = inner_->set_string(kSavedUrlValue, g.get("autoconfig-url")); !r) return r;
    }
    // The file store goes first: if it fails, the desktop is left untouched.
    if (auto r = inner_->set_string(name, utf8); !r) return r;
    GSettingsRef g;
    // URL before mode, so that whoever reacts to "auto" already finds the new script address.
    g.set("autoconfig-url", std::string(utf8));
    g.set("mode", "auto");
    // GSettings writes are asynchronous; this waits for them, so they are not lost if the process
    // ends soon after.
    g_settings_sync();
    return {};
  }

  tl::expected<void, PlatformError> set_dword(std::string_view name, std::uint32_t value) override {
    return inner_->set_dword(name, value);
  }

  tl::expected<void, PlatformError> delete_value(std::string_view name) override {
    // The result is kept for the caller but does not stop the restore: even if the value was
    // already gone, a saved mode still has to be put back.
    auto r = inner_->delete_value(name);
    if (name != "AutoConfigURL") return r;
    std::lock_guard lock(desktop_mutex());
    auto mode = inner_->query_value(kSavedModeValue);
    // No saved mode means there is nothing to undo, and the user's settings stay as they are.
    if (!mode) return r;
    const auto url = inner_->query_value(kSavedUrlValue);
    GSettingsRef g;
    g.set("autoconfig-url", url ? sz_text(*url).value_or("") : "");
    g.set("mode", sz_text(*mode).value_or("none"));
    // Waits before the saved values are deleted, so a process killed in between still leaves them
    // for another attempt.
    g_settings_sync();
    (void)inner_->delete_value(kSavedModeValue);
    (void)inner_->delete_value(kSavedUrlValue);
    return r;
  }

 private:
  std::unique_ptr<RegistryKey> inner_;
};

class DesktopRegistry final : public Registry {
 public:
  explicit DesktopRegistry(std::unique_ptr<Registry> inner) : inner_(std::move(inner)) {}
  tl::expected<std::unique_ptr<RegistryKey>, PlatformError> open_internet_settings() override {
    auto k = inner_->open_internet_settings();
    if (!k) return tl::unexpected(k.error());
    return std::unique_ptr<RegistryKey>(new DesktopKey(std::move(*k)));
  }
  void internet_set_option(InternetOption option) override { inner_->internet_set_option(option); }

 private:
  std::unique_ptr<Registry> inner_;
};

}  // namespace

bool desktop_proxy_schema_installed() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return false;
  // TRUE also searches the parent sources. The result is a reference of ours to release, while the
  // default source is not.
  GSettingsSchema* s = g_settings_schema_source_lookup(src, kDesktopProxySchema, TRUE);
  if (!s) return false;
  const bool ok = g_settings_schema_has_key(s, "mode") && g_settings_schema_has_key(s, "autoconfig-url");
  g_settings_schema_unref(s);
  return ok;
}

std::unique_ptr<Registry> make_gsettings_registry(std::unique_ptr<Registry> inner) {
  return std::make_unique<DesktopRegistry>(std::move(inner));
}

}  // namespace platform::linux_backend
