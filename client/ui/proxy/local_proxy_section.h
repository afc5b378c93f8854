#pragma once
// The section "ЛОКАЛЬНЫЙ ПРОКСИ" of the channel-proxy window: what the local
// proxy on this PC does (address, counters, a conclusion, the last refusal,
// the system proxy switch and what is set there) and which of the channel's
// entries it wraps. Decided as a list of lines from plain inputs; the two
// costly reads (the log's tail, the system proxy settings) come from
// ProxyDiagCaches. GUI thread, apart from the caches (any thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_listener/proxy_stats.h"
#include "sysproxy/proxy_snapshot.h"
#include "theme/palette.h"
#include "uictx/context.h"

namespace ui {

struct SystemProxyView {
  std::string auto_config_url;  // empty when absent
  std::string proxy_server;     // empty when absent
  std::uint32_t proxy_enable = 0;
  bool pac_is_ours = false;  // the script URL is this program's form
  friend bool operator==(const SystemProxyView&, const SystemProxyView&) = default;
};

SystemProxyView system_proxy_view_of(const sysproxy::ProxySnapshot& s);

// The channel's entries sorted as the PC sees them: domains, Android
// package names, program names (lower-cased), each in list order.
struct ClassifiedSites {
  std::vector<std::string> domains, android, programs;
  friend bool operator==(const ClassifiedSites&, const ClassifiedSites&) = default;
};
ClassifiedSites classify_proxy_sites(const std::vector<std::string>& sites);

// The part of a log line after "[proxy] ", trimmed and cut to 150 characters,
// of the last line of `tail` that holds "[proxy]" and "не открылся".
std::optional<std::string> find_last_refusal(std::string_view tail);

// The system proxy view (fresh for one whole second) and the last refusal
// in the client log's last 64 KiB (fresh while at most one whole second has
// passed), each behind its own mutex; one object for the whole App.
class ProxyDiagCaches {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProxyDiagCaches(Clock clock, std::function<sysproxy::ProxySnapshot()> read_settings,
                  std::function<std::filesystem::path()> log_path);
  // The system's clock, the process's settings and the client log.
  ProxyDiagCaches();

  SystemProxyView system_proxy_view();
  std::optional<std::string> last_proxy_refusal();

  // The readers a test or the App replaces (the settings come through the
  // App's backend).
  void set_settings_reader(std::function<sysproxy::ProxySnapshot()> read);

 private:
  Clock clock_;
  std::function<sysproxy::ProxySnapshot()> read_settings_;
  std::function<std::filesystem::path()> log_path_;
  std::mutex view_mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, SystemProxyView>> view_;
  std::mutex refusal_mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::optional<std::string>>> refusal_;
};

inline constexpr std::size_t kRefusalTailBytes = 65536;

// What the section is decided from.
struct LocalProxyInputs {
  std::optional<std::uint16_t> port;  // a listener runs
  proxy_listener::StatsCounters stats;
  bool sysproxy_applied = false;
  SystemProxyView system;
  std::optional<std::string> refusal;
  // Whether this PC has desktop proxy settings that browsers follow.
  bool desktop_settings = true;
  std::vector<std::string> sites;  // the channel entry's list
};

struct SectionLine {
  enum class Kind : std::uint8_t { Label, Hint, Warning, Header, Space, AddressRow, SystemToggle };
  Kind kind = Kind::Label;
  std::string text;
  theme::Colour colour = theme::Palette::MUTED;
  float size = 11;
  friend bool operator==(const SectionLine&, const SectionLine&) = default;
};

struct LocalProxySectionView {
  std::vector<SectionLine> lines;
  std::string address;     // "127.0.0.1:{port}" while a listener runs
  bool system_on = false;  // the switch shows sysproxy_applied
};

// The conclusion under the counters, none when none applies.
std::optional<std::string> proxy_conclusion(const proxy_listener::StatsCounters& s, bool sysproxy_applied);

LocalProxySectionView decide_local_proxy_section(const LocalProxyInputs& in);

// The address row: the address, strong, and the copy button (clipboard,
// toast, repaint).
void draw_proxy_address_row(uictx::Context& ctx, const std::string& address);

// Draws the lines; a change of the switch comes back as the wanted value.
std::optional<bool> draw_local_proxy_section(uictx::Context& ctx, const LocalProxySectionView& view);

}  // namespace ui
