/*
 * Turns packet arrival times into a buffering depth for one stream. Each packet's transit becomes
 * a lateness against a sliding minimum and goes into a ring of recent values; the periodic
 * recompute turns that ring into a target, which is finally read as whole frames. Everything lives
 * in the caller's StreamTiming, with no locks, so one thread must own it.
 */
#include "audio/playback/stream_timing.h"

#include <algorithm>
#include <cmath>

#include "audio/base/diagnostics.h"

namespace audio {
namespace {

// Subtracts as unsigned because signed overflow is undefined; transits may lie on either side of
// the 32-bit wrap.
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Clamps instead of wrapping, so a huge lateness stays above the restart limits and cannot turn
// negative.
std::int32_t sat_sub(std::int32_t a, std::int32_t b) noexcept {
  const std::int64_t d = std::int64_t{a} - b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

float candidate_target(const StreamTiming& t, std::uint32_t jitter_ms) noexcept {
  return std::min(kTargetMaxMs, std::max(static_cast<float>(jitter_ms), t.base + t.spike));
}

}  // namespace

// The first packet is its own reference, so its relative transit is 0 and matches the initial
// window_min.
StreamTiming StreamTiming::first(std::int32_t transit, std::uint32_t now) noexcept {
  StreamTiming t;
  t.ref_transit = transit;
  t.window_start = now;
  t.last_calc = now;
  return t;
}

void StreamTiming::push_history(std::uint16_t v) noexcept {
  if (history_count == kLatenessHistory) {
    // When full, the oldest value gives up its slot: head 0 becomes 1, and the write lands at (1 +
    // 399) % 400 = 0.
    history_head = (history_head + 1) % kLatenessHistory;
    --history_count;
  }
  history[(history_head + history_count) % kLatenessHistory] = v;
  ++history_count;
}

std::int32_t packet_transit(std::uint32_t recv_ms, std::uint32_t send_ms, std::uint32_t seq) noexcept {
  const std::uint32_t sent = send_ms != 0 ? send_ms : seq * kFrameMs;
  return static_cast<std::int32_t>(recv_ms - sent);
}

void timing_on_packet(StreamTiming& t, std::int32_t transit, bool stamped, std::uint32_t now,
                      std::uint32_t jitter_ms, MixStats& stats) noexcept {
  t.stamped = stamped;
  if (t.packets != std::numeric_limits<std::uint32_t>::max()) ++t.packets;

  const std::int32_t rel = wrap_sub(transit, t.ref_transit);
  if (now - t.window_start >= kLatenessWindowMs) {
    // The old minimum stays in the floor for one more window, so a rotation doesn't forget the
    // fastest delivery at once.
    t.prev_window_min = t.window_min;
    t.window_min = rel;
    t.window_start = now;
  } else if (rel < t.window_min) {
    t.window_min = rel;
  }
  const std::int32_t floor = std::min(t.prev_window_min, t.window_min);
  const std::int32_t lateness = sat_sub(rel, floor);

  if (lateness > kLatenessRestartMs || (!stamped && lateness > kLatenessRestartUnstampedMs)) {
    // This packet becomes the new zero point and the old lateness values go, as they were measured
    // against another reference. The target is kept and sinks gradually in the recompute.
    t.ref_transit = transit;
    t.window_min = 0;
    t.prev_window_min = std::numeric_limits<std::int32_t>::max();
    t.window_start = now;
    t.clear_history();
  } else {
    t.push_history(static_cast<std::uint16_t>(std::max(lateness, 0)));
  }

  if (t.late_count != 0) {
    // The spike grows one step per episode, however many frames were late; an older episode is
    // dropped uncounted.
    if (now - t.late_time <= kLateEpisodeMs) {
      stats.late += t.late_count;
      t.spike = std::min(t.spike + kSpikeStepMs, kSpikeMaxMs);
      const float c = candidate_target(t, jitter_ms);
      if (c > t.target) t.target = c;
    }
    t.late_count = 0;
  }
}

void timing_recompute(StreamTiming& t, std::uint32_t now, std::uint32_t jitter_ms,
                      std::span<std::uint16_t> scratch) noexcept {
  const float dt = static_cast<float>(now - t.last_calc);
  t.last_calc = now;
  const std::size_t n = t.history_count;
  if (n > 0 && scratch.size() >= n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      scratch[i] = t.history_at(i);
      sum += scratch[i];
    }
    t.mean = static_cast<std::uint32_t>(sum / n);
    std::sort(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    // With 400 values the index is round(379.05) = 379; with 10 it is 9, the largest.
    const auto idx = static_cast<std::size_t>(std::round(static_cast<float>(n - 1) * 0.95f));
    t.p95 = scratch[std::min(idx, n - 1)];
    t.base = static_cast<float>(t.p95) + kBaseMarginMs;
  } else {
    t.mean = t.p95 = 0;
    t.base = kBaseMarginMs;
  }
  t.spike = std::max(t.spike - kTargetDecayPerMs * dt, 0.0f);
  const float c = candidate_target(t, jitter_ms);
  // Rises at once, but falls at a limited rate and not below the candidate.
  if (c > t.target) t.target = c;
  else t.target = std::max(c, t.target - kTargetDecayPerMs * dt);
}

std::uint32_t stream_frames(const StreamTiming* t, std::uint32_t jitter_ms) noexcept {
  float ms = static_cast<float>(jitter_ms);
  if (t) ms = std::max(t->target, ms);
  // Saturating float -> u32 conversion.
  const std::uint32_t whole = !(ms > 0.0f) ? 0u : (ms >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms));
  // A target of 130 ms gives 6 frames; 30 ms would give 1 and is raised to 2.
  return std::max<std::uint32_t>(whole / kFrameMs, 2);
}

}  // namespace audio
