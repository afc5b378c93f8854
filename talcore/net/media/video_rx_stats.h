#pragma once
// How received video behaves, in windows of about 3 s: fragments, frames
// assembled and given up, opening and assembly cost, and the irregularity of
// arrivals. Each window close writes a "[video-rx]" line (at most once a
// minute while healthy, every window while troubled) and stores a coarse
// loss level (0, 15, 25) in the process-wide RxLossRecord, which the session
// reads through recent_rx_loss() when it asks the server for a quality.
//
// Thread contract: a VideoRxStats belongs to its receive task. RxLossRecord
// is written by receive tasks and read from any thread under its own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/base/runtime_names.h"

namespace net {

// Readers see a level for 7 s after it was recorded, then 0.
inline constexpr std::uint64_t kRxLossFreshMs = 7'000;

class RxLossRecord {
 public:
  void record(std::uint8_t level, std::uint64_t at_ms);
  // The level while it is younger than kRxLossFreshMs at `now_ms` (a record
  // that lies ahead of `now_ms`, after the clock was set back, counts as
  // fresh), else 0.
  std::uint8_t read(std::uint64_t now_ms) const;

  // The one record of the process, shared by all sessions in turn.
  static RxLossRecord& process();

 private:
  mutable std::mutex mutex_;
  std::uint8_t level_ = 0;
  std::uint64_t recorded_at_ = 0;  // ms since 1970
};

// The process record at the system clock's time.
std::uint8_t recent_rx_loss();

// The level of one window: 25 when the longest gap reached max(h*8, 800),
// else 15 when it reached max(h*3, 300) or five gaps were late, else 0;
// h is half the late-gap threshold.
std::uint8_t rx_loss_level(std::uint64_t max_gap_ms, std::uint64_t gap_threshold_ms, std::uint32_t late_gaps);

// What the receive side reads and writes besides its inputs: clocks, the
// client log, the recent-lines ring, the receive stamp and the loss record.
// Tests hand in a ManualClock and capturing sinks.
struct MediaRxEnv {
  std::shared_ptr<MonotonicClock> mono;
  std::shared_ptr<WallClock> wall;
  std::function<void(std::string_view)> log;      // the client log
  std::function<void(std::string)> push_recent;   // the ring of recent lines
  std::function<std::uint32_t()> recv_ms;         // audio::now_ms
  RxLossRecord* loss = nullptr;                   // never null once built

  // The real clocks, the client log, the process ring and record.
  static MediaRxEnv system();
};

struct VideoRxStats {
  // Window length and the gap beyond which an arrival gap is ignored.
  static constexpr std::chrono::seconds kWindow{3};
  static constexpr std::uint64_t kIgnoredGapMs = 3'000;
  static constexpr std::uint64_t kStartThresholdMs = 50;
  static constexpr std::uint64_t kMaxThresholdMs = 2'000;
  static constexpr std::chrono::seconds kQuietLineEvery{60};

  VideoRxStats(const MediaRxEnv& env, MonoTime start) : window_start(start), env_(&env) {}

  // Every video datagram, before it is opened.
  void on_arrival(MonoTime now);
  // True when at least kWindow whole seconds have passed since window_start.
  bool window_due(MonoTime now) const;
  // Writes the line (when due), stores the loss level, adapts the late-gap
  // threshold and starts the next window. Nothing but the new window and
  // threshold when the window saw no video.
  void close_window(MonoTime now);

  std::uint64_t fragments = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t decrypt_errors = 0;
  std::uint64_t decrypt_time_ns = 0;   // key copy and opening, this window
  std::uint64_t assembly_time_ns = 0;  // delivery steps of the reassemblers
  std::optional<MonoTime> last_arrival;  // kept across windows
  std::uint64_t max_gap = 0;             // ms, gaps below kIgnoredGapMs
  std::uint64_t gap_threshold = kStartThresholdMs;
  std::uint32_t late_gaps = 0;
  std::optional<std::string> incomplete_note;  // the first frame given up
  MonoTime window_start;
  std::optional<MonoTime> last_line;  // kept across windows

 private:
  const MediaRxEnv* env_;
};

}  // namespace net
