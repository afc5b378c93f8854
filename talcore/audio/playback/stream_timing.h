#pragma once
// Per-stream network lateness and the adaptive buffering target (mixer
// thread). The two machines' clocks are not synchronised, so lateness is a
// packet's transit measured against the fastest delivery of the last 5 to
// 10 seconds; the target follows its 95th percentile plus 20 ms, plus a
// spike margin after late frames, between jitter_ms and 300 ms.
//
// All times are values of the 32-bit engine clock; differences wrap.

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "audio/base/audio_constants.h"

namespace audio {

struct MixStats;

struct StreamTiming {
  // Recent lateness values (ms), oldest first, at most 400.
  std::array<std::uint16_t, kLatenessHistory> history{};
  std::size_t history_head = 0, history_count = 0;
  std::int32_t ref_transit = 0;
  std::int32_t window_min = 0;
  std::int32_t prev_window_min = std::numeric_limits<std::int32_t>::max();
  std::uint32_t window_start = 0;
  float base = 0.0f;    // p95 + 20 ms
  float spike = 0.0f;   // 0..60 ms
  float target = 0.0f;  // at most 300 ms
  std::uint32_t last_calc = 0;
  std::uint32_t late_count = 0;  // frames concealed for running dry, not yet accounted
  std::uint32_t late_time = 0;
  std::uint32_t mean = 0, p95 = 0;
  std::uint32_t packets = 0;  // saturating, per statistics window
  bool stamped = false;

  static StreamTiming first(std::int32_t transit, std::uint32_t now) noexcept;
  void push_history(std::uint16_t v) noexcept;
  void clear_history() noexcept { history_head = history_count = 0; }
  std::uint16_t history_at(std::size_t i) const noexcept { return history[(history_head + i) % kLatenessHistory]; }
};

// transit = recv_ms - sent, where sent is send_ms or, for a packet without a
// send time, seq x 20; read as i32 after the 32-bit wrap.
std::int32_t packet_transit(std::uint32_t recv_ms, std::uint32_t send_ms, std::uint32_t seq) noexcept;

// Real-time: the lateness bookkeeping of one packet (window minimum,
// history or restart, late-episode spike). Counts late frames into `stats`.
void timing_on_packet(StreamTiming& t, std::int32_t transit, bool stamped, std::uint32_t now,
                      std::uint32_t jitter_ms, MixStats& stats) noexcept;

// Real-time: recomputes mean, p95, base, spike and target (every 250 ms).
// `scratch` holds at least 400 values.
void timing_recompute(StreamTiming& t, std::uint32_t now, std::uint32_t jitter_ms,
                      std::span<std::uint16_t> scratch) noexcept;

// Frames of buffering for a stream: max(floor(max(target, jitter_ms) / 20), 2);
// without timing, max(floor(jitter_ms / 20), 2).
std::uint32_t stream_frames(const StreamTiming* t, std::uint32_t jitter_ms) noexcept;

}  // namespace audio
