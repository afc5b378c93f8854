/*
 * Measures how evenly received video arrives and turns a window with traffic into a coarse loss
 * level and, when due, a log line. on_arrival collects the gaps between datagrams, the receive
 * path adds frame, drop and timing counts, and close_window reports them, derives the next
 * late-gap threshold and zeroes the counters. The level passes through RxLossRecord, whose lock
 * lets another thread read it with recent_rx_loss. A VideoRxStats keeps a bare pointer to its
 * MediaRxEnv, which must outlive it.
 */
#include "net/media/video_rx_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "audio/base/wire_clock.h"
#include "clientlog/client_log.h"
#include "clientlog/recent_lines.h"
#include "clientlog/tags.h"
#include "runtime/process_wide.h"

namespace net {

namespace {

std::uint64_t whole_ms(MonoDuration d) {
  // A negative span gives 0, since the cast to unsigned would make it a huge value.
  if (d <= MonoDuration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}


}  // namespace

void RxLossRecord::record(std::uint8_t level, std::uint64_t at_ms) {
  std::lock_guard lock(mutex_);
  level_ = level;
  recorded_at_ = at_ms;
}

std::uint8_t RxLossRecord::read(std::uint64_t now_ms) const {
  std::uint8_t level;
  std::uint64_t at;
  {
    std::lock_guard lock(mutex_);
    level = level_;
    at = recorded_at_;
  }
  const std::uint64_t age = now_ms > at ? now_ms - at : 0;
  return age >= kRxLossFreshMs ? 0 : level;
}

RxLossRecord& RxLossRecord::process() { return runtime::process_wide<RxLossRecord>(); }

std::uint8_t recent_rx_loss() { return RxLossRecord::process().read(wall_ms(system_clock())); }

std::uint8_t rx_loss_level(std::uint64_t max_gap_ms, std::uint64_t gap_threshold_ms, std::uint32_t late_gaps) {
  const std::uint64_t h = gap_threshold_ms / 2;
  // At a threshold of 50, h is 25 and the floors of 800 and 300 ms decide. Once h passes 100 the
  // multiples take over: a threshold of 400 gives limits of 1,600 and 600 ms.
  if (max_gap_ms >= std::max<std::uint64_t>(h * 8, 800)) return 25;
  if (max_gap_ms >= std::max<std::uint64_t>(h * 3, 300) || late_gaps >= 5) return 15;
  return 0;
}

MediaRxEnv MediaRxEnv::system() {
  MediaRxEnv env;
  auto clocks = Clocks::system();
  env.mono = clocks.mono;
  env.wall = clocks.wall;
  env.log = [](std::string_view line) { clientlog::append_line(line); };
  env.push_recent = [](std::string line) { clientlog::push_recent(std::move(line)); };
  env.recv_ms = [] { return audio::now_ms(); };
  env.loss = &RxLossRecord::process();
  return env;
}

void VideoRxStats::on_arrival(MonoTime now) {
  ++fragments;
  if (last_arrival) {
    const std::uint64_t gap = whole_ms(now - *last_arrival);
    if (gap < kIgnoredGapMs) {
      max_gap = std::max(max_gap, gap);
      if (gap >= gap_threshold) ++late_gaps;
    }
  }
  // Moves on even after an ignored gap, so the next gap is measured from this datagram.
  last_arrival = now;
}

bool VideoRxStats::window_due(MonoTime now) const { return runtime::whole_seconds(now - window_start) >= kWindow.count(); }

void VideoRxStats::close_window(MonoTime now) {
  if (fragments != 0) {
    std::string tail;
    if (auto note = std::exchange(incomplete_note, std::nullopt)) tail = fmt::format(" неполный: {}", *note);
    const std::uint64_t per_fragment_us = decrypt_time_ns / 1'000 / fragments;
    const std::uint64_t per_frame_us = assembly_time_ns / 1'000 / std::max<std::uint64_t>(frames, 1);
    std::string line = fmt::format(
        clientlog::tagged<clientlog::tags::kVideoRx, "фрагментов={} собрано_кадров={} брошено={} дешифр_ошибок={} дешифр={}мкс/фрагм сборка={}мкс/кадр "
        "макс_пауза={}мс пауз≥{}мс={}{}">(),
        fragments, frames, dropped, decrypt_errors, per_fragment_us, per_frame_us, max_gap, gap_threshold, late_gaps, tail);
    const bool troubled = dropped > 0 || max_gap >= 100 || decrypt_errors > 0;
    // Recorded even when the line is held back. A window without fragments records nothing, so the
    // previous level simply ages out.
    env_->loss->record(rx_loss_level(max_gap, gap_threshold, late_gaps), wall_ms(*env_->wall));
    if (!last_line || troubled || runtime::whole_seconds(now - *last_line) >= kQuietLineEvery.count()) {
      if (env_->log) env_->log(line);
      last_line = now;
    }
  }
  if (frames > 0) {
    // Twice the average frame spacing: 90 frames in 3,000 ms give 33 ms and a threshold of 66; 180
    // frames give 16 ms, and 32 is raised to 50.
    const std::uint64_t t = whole_ms(now - window_start) / frames;
    gap_threshold = std::clamp<std::uint64_t>(2 * t, kStartThresholdMs, kMaxThresholdMs);
  } else {
    gap_threshold = kStartThresholdMs;
  }
  max_gap = 0;
  late_gaps = 0;
  decrypt_time_ns = 0;
  assembly_time_ns = 0;
  fragments = 0;
  frames = 0;
  dropped = 0;
  decrypt_errors = 0;
  window_start = now;
}

}  // namespace net
