#pragma once
// One listener's counters and its gate for failure lines, plus the summary
// that its status task writes every 30 seconds. The counters are atomic and
// only ever grow; any thread may raise or read them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proxy_listener {

inline constexpr std::uint32_t kLogGapMs = 30'000;                  // between two failure lines
inline constexpr std::chrono::seconds kStatusPeriod{30};            // status task wake-ups
inline constexpr std::chrono::seconds kIdleReport{300};             // "трафика нет" after this much quiet

// Milliseconds since a process-wide reference instant taken at the first
// call, kept in 32 bits; 0 is given as 1 (0 means "never").
std::uint32_t process_millis();

struct StatsCounters {
  std::uint64_t opened = 0, failed = 0, local_refused = 0, pac_served = 0, bytes_up = 0, bytes_down = 0;
  friend bool operator==(const StatsCounters&, const StatsCounters&) = default;
};

class ProxyStats {
 public:
  std::atomic<std::uint64_t> opened{0};         // tunnels set up
  std::atomic<std::uint64_t> failed{0};         // dials through the upstream that failed
  std::atomic<std::uint64_t> local_refused{0};  // targets refused as local-network
  std::atomic<std::uint64_t> pac_served{0};     // PAC replies written completely
  std::atomic<std::uint64_t> bytes_up{0};       // client -> upstream, relays that ended normally
  std::atomic<std::uint64_t> bytes_down{0};     // upstream -> client, likewise
  std::atomic<std::uint64_t> last_log_ms{0};    // process_millis() of the last failure line; 0 never

  // Whether a failure line may be written now; a yes records the time. At
  // most one line per 30 s (two near-simultaneous calls may both pass).
  bool log_allowed() { return log_allowed_at(process_millis()); }
  bool log_allowed_at(std::uint32_t now_ms);

  StatsCounters snapshot() const;
};

// The status task's judgement, one call per 30-second wake-up: a summary
// when any counter moved, "трафика нет" after 300 s without change, else
// nothing. Not thread-safe (the status task owns it).
class StatusReporter {
 public:
  explicit StatusReporter(const StatsCounters& at_start) : last_(at_start) {}
  std::optional<std::string> tick(const StatsCounters& now, std::string_view listener_text);

 private:
  StatsCounters last_;
  std::chrono::seconds idle_{0};
};

}  // namespace proxy_listener
