/*
 * Takes over the system proxy settings and gives them back, using a saved snapshot and an armed
 * flag. point_to_pac saves and arms; restore, restore_if_armed and the crash variant disarm and
 * write a snapshot through write_snapshot_locked, which also announces the change. Leftovers of an
 * earlier run are judged by strip_dead_leftovers, both before saving and at start-up. The mutex is
 * not recursive, so public methods lock once and then call the _locked helpers, which expect the
 * lock to be held.
 */
#include "sysproxy/system_proxy_guard.h"

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "proxy_listener/log_text.h"
#include "sysproxy/leftovers.h"
#include "sysproxy/sysproxy_texts.h"

namespace sysproxy {
namespace {

// REG_SZ / REG_EXPAND_SZ / REG_MULTI_SZ bytes as UTF-8: UTF-16LE with a final
// odd byte ignored and unpaired surrogates as U+FFFD, trailing NULs removed,
// and for REG_MULTI_SZ each remaining NUL as a line feed. REG_EXPAND_SZ is
// not expanded.
std::string decode_reg_text(const platform::RegValue& v) {
  std::u16string u;
  // Low byte first; the i + 1 bound is what drops a final odd byte.
  for (std::size_t i = 0; i + 1 < v.bytes.size(); i += 2)
    u.push_back(static_cast<char16_t>(v.bytes[i] | (v.bytes[i + 1] << 8)));
  while (!u.empty() && u.back() == 0) u.pop_back();
  std::string out;
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    // A high and a low surrogate make one character: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, which put writes as four bytes. The extra ++i skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == 0 && v.type == platform::kRegMultiSz) {
      c = '\n';
    }
    put(c);
  }
  return out;
}

// A missing value and one of a non-text type both read as empty, which a snapshot treats as
// absent.
std::string read_text(platform::RegistryKey& key, const char* name) {
  auto v = key.query_value(name);
  if (!v) return {};
  if (v->type != platform::kRegSz && v->type != platform::kRegExpandSz && v->type != platform::kRegMultiSz) return {};
  return decode_reg_text(*v);
}

// Anything but a four-byte DWORD counts as off. Bytes 01 00 00 00 give 1 in the little-endian
// type, 00 00 00 01 in the big-endian one.
std::uint32_t read_enable(platform::RegistryKey& key) {
  auto v = key.query_value(kProxyEnable);
  if (!v || v->bytes.size() != 4) return 0;
  const auto& b = v->bytes;
  if (v->type == platform::kRegDword) return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
  if (v->type == platform::kRegDwordBigEndian) return b[3] | (b[2] << 8) | (b[1] << 16) | (std::uint32_t(b[0]) << 24);
  return 0;
}

}  // namespace

// Fills in the replaceable functions so that later calls need no check. The registry has no
// default and must be set by the caller.
SystemProxyGuard::SystemProxyGuard(GuardDeps deps) : deps_(std::move(deps)) {
  if (!deps_.port_alive) deps_.port_alive = local_port_alive;
  if (!deps_.log) deps_.log = [](std::string_view l) { clientlog::append_line(l); };
}

ProxySnapshot SystemProxyGuard::read_settings_locked() {
  auto key = deps_.registry->open_internet_settings();
  if (!key) return {};
  ProxySnapshot s;
  s.proxy_enable = read_enable(**key);
  s.proxy_server = read_text(**key, kProxyServer);
  s.proxy_override = read_text(**key, kProxyOverride);
  s.auto_config_url = read_text(**key, kAutoConfigUrl);
  return s;
}

ProxySnapshot SystemProxyGuard::read_settings() {
  std::lock_guard lock(lock_);
  return read_settings_locked();
}

// Called after the writes, so that whoever rereads the settings on this notice finds the finished
// values.
void SystemProxyGuard::announce() {
  deps_.registry->internet_set_option(platform::InternetOption::SettingsChanged);
  deps_.registry->internet_set_option(platform::InternetOption::Refresh);
}

// Needs lock_ held. Stops at the first failed write, leaving the values already written as they
// are.
tl::expected<void, PlatformError> SystemProxyGuard::write_snapshot_locked(const ProxySnapshot& s) {
  auto key = deps_.registry->open_internet_settings();
  if (!key) return tl::unexpected(key.error());
  if (auto w = (*key)->set_dword(kProxyEnable, s.proxy_enable); !w) return w;
  for (auto [name, text] : {std::pair{kProxyServer, &s.proxy_server}, std::pair{kProxyOverride, &s.proxy_override},
                            std::pair{kAutoConfigUrl, &s.auto_config_url}}) {
    if (!text->empty()) {
      if (auto w = (*key)->set_string(name, *text); !w) return w;  // later values stay, nothing announced
    } else {
      (void)(*key)->delete_value(name);  // an absent value is fine
    }
  }
  announce();
  deps_.log(texts::kRestored);
  return {};
}

tl::expected<void, PlatformError> SystemProxyGuard::write_snapshot(const ProxySnapshot& s) {
  std::lock_guard lock(lock_);
  return write_snapshot_locked(s);
}

tl::expected<void, PlatformError> SystemProxyGuard::point_to_pac(std::string_view pac_url) {
  std::lock_guard lock(lock_);
  auto key = deps_.registry->open_internet_settings();
  if (!key) return tl::unexpected(key.error());  // nothing saved, armed or written
  // Only the first pointing saves. A second one would otherwise read back our own script URL and
  // keep it as the user's setting.
  if (!saved_) saved_ = strip_dead_leftovers(read_settings_locked());
  // Armed before the first write, so that a failure further down still leaves something for exit
  // to undo.
  armed_.store(true);
  // Read before AutoConfigURL is overwritten, because the displacement record below needs the
  // previous script.
  const ProxySnapshot cur = read_settings_locked();
  if (auto w = (*key)->set_string(kAutoConfigUrl, pac_url); !w) return w;  // armed and saved: exit still restores
  // With "localhost:8080" and nothing listening, dead is true and the manual proxy is removed.
  // "proxy.example:3128" is not local, so it is never probed and stays, with ProxyEnable
  // untouched.
  const auto local = parse_local_proxy_server(cur.proxy_server);
  const bool dead = local && !deps_.port_alive(*local);
  if (cur.proxy_server.empty() || dead) {
    (void)(*key)->delete_value(kProxyServer);
    if (auto w = (*key)->set_dword(kProxyEnable, 0); !w) return w;
  }
  // Our own earlier script and a dead local proxy are recorded as empty, so that only foreign
  // settings reach the log.
  displaced_ = std::pair{parse_own_pac_url(cur.auto_config_url) ? std::string() : cur.auto_config_url,
                         dead ? std::string() : cur.proxy_server};
  announce();
  deps_.log(fmt::format(fmt::runtime(texts::kPointed), pac_url));
  if (!displaced_->first.empty() || !displaced_->second.empty())
    deps_.log(fmt::format(fmt::runtime(texts::kDisplaced), proxy_listener::quoted(displaced_->first),
                          proxy_listener::quoted(displaced_->second)));
  return {};
}

tl::expected<void, PlatformError> SystemProxyGuard::restore(const ProxySnapshot& s) {
  std::lock_guard lock(lock_);
  // State is cleared before the write, so a later restore_if_armed does not write the older saved
  // copy over s.
  armed_.store(false);
  saved_.reset();
  displaced_.reset();
  return write_snapshot_locked(s);
}

void SystemProxyGuard::take_and_write_saved_locked() {
  // The exchange lets one caller through per arming, whichever restore path comes first.
  if (!armed_.exchange(false)) return;
  std::optional<ProxySnapshot> copy = std::move(saved_);
  // A moved-from optional still counts as holding a value; without this reset the next
  // point_to_pac would skip saving.
  saved_.reset();
  displaced_.reset();
  // Without a saved copy there is nothing known to put back: writing the
  // empty snapshot would delete the user's own proxy values.
  if (copy) (void)write_snapshot_locked(*copy);
}

void SystemProxyGuard::restore_if_armed() {
  // A quick way out without the lock; the exchange made under the lock is what decides.
  if (!armed_.load()) return;
  std::lock_guard lock(lock_);
  take_and_write_saved_locked();
}

void SystemProxyGuard::restore_if_armed_in_crash() {
  if (!armed_.load()) return;
  // POSIX: trylock fails at once when the mutex is locked by any thread,
  // the calling one included, so a thread that crashed inside point_to_pac
  // does not deadlock on itself here.
  std::unique_lock lock(lock_, std::try_to_lock);
  // The armed flag stays set here, so a later restore can still do the work.
  if (!lock.owns_lock()) return;
  take_and_write_saved_locked();
}

// Takes no lock, since point_to_pac and the start-up clean-up call it while holding lock_. A port
// that answers keeps its setting, as it may belong to another running copy.
ProxySnapshot SystemProxyGuard::strip_dead_leftovers(ProxySnapshot s) {
  if (auto port = parse_own_pac_url(s.auto_config_url); port && !deps_.port_alive(*port)) s.auto_config_url.clear();
  if (s.proxy_enable == 1) {
    if (auto port = parse_local_proxy_server(s.proxy_server); port && !deps_.port_alive(*port)) {
      s.proxy_server.clear();
      s.proxy_enable = 0;
      const std::string_view o = s.proxy_override;
      const bool ends_local = o.size() >= 7 && o.substr(o.size() - 7) == "<local>";
      // The bypass list goes only when both marks of ours are present. The empty test matters
      // because find with an empty domain matches every list.
      if (ends_local && !deps_.second_domain.empty() && o.find(deps_.second_domain) != std::string_view::npos)
        s.proxy_override.clear();
    }
  }
  return s;
}

void SystemProxyGuard::cleanup_dead_proxy_at_start() {
  std::lock_guard lock(lock_);
  const ProxySnapshot cur = read_settings_locked();
  const ProxySnapshot cleaned = strip_dead_leftovers(cur);
  // Equal snapshots mean nothing was stripped, so neither a write nor a change notice follows.
  if (cleaned == cur) return;
  deps_.log(fmt::format(fmt::runtime(texts::kDeadLeftover), proxy_listener::quoted(cur.proxy_server),
                        proxy_listener::quoted(cur.auto_config_url)));
  (void)write_snapshot_locked(cleaned);
}

}  // namespace sysproxy
