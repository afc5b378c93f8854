#include "proxy_listener/proxy_stats.h"

#include <fmt/format.h>

#include "proxy_listener/proxy_texts.h"

namespace proxy_listener {

std::uint32_t process_millis() {
  static const auto reference = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reference);
  const auto v = static_cast<std::uint32_t>(ms.count());
  return v == 0 ? 1 : v;
}

bool ProxyStats::log_allowed_at(std::uint32_t now_ms) {
  if (now_ms == 0) now_ms = 1;
  const std::uint64_t last = last_log_ms.load();
  // Differences in 32 bits, so the gate keeps working when the clock wraps.
  if (last != 0 && static_cast<std::uint32_t>(now_ms - static_cast<std::uint32_t>(last)) < kLogGapMs) return false;
  last_log_ms.store(now_ms);
  return true;
}

StatsCounters ProxyStats::snapshot() const {
  return StatsCounters{opened.load(), failed.load(), local_refused.load(), pac_served.load(), bytes_up.load(),
                       bytes_down.load()};
}

std::optional<std::string> StatusReporter::tick(const StatsCounters& now, std::string_view listener_text) {
  if (now == last_) {
    const bool report = idle_ >= kIdleReport - kStatusPeriod;
    idle_ += kStatusPeriod;
    if (!report) return std::nullopt;
    idle_ = std::chrono::seconds{0};
    return fmt::format(fmt::runtime(texts::kNoTraffic), listener_text);
  }
  idle_ = std::chrono::seconds{0};
  const std::string local =
      now.local_refused != last_.local_refused
          ? fmt::format(fmt::runtime(texts::kSummaryLocal), now.local_refused - last_.local_refused)
          : std::string();
  std::string line = fmt::format(fmt::runtime(texts::kSummary), listener_text, kStatusPeriod.count(),
                                 now.opened - last_.opened, now.failed - last_.failed,
                                 now.pac_served - last_.pac_served, (now.bytes_up - last_.bytes_up) / 1024,
                                 (now.bytes_down - last_.bytes_down) / 1024, local);
  last_ = now;
  return line;
}

}  // namespace proxy_listener
