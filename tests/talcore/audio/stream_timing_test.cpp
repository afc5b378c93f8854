#include <gtest/gtest.h>

#include <vector>

#include "audio/base/diagnostics.h"
#include "audio/playback/stream_timing.h"

namespace {

using audio::StreamTiming;

TEST(StreamTiming, EmptyHistoryAtSixtyMsGivesThreeFrames) {
  StreamTiming t = StreamTiming::first(0, 1);
  std::vector<std::uint16_t> scratch(400);
  audio::timing_recompute(t, 251, 60, scratch);
  EXPECT_EQ(t.base, 20.0f);
  EXPECT_EQ(t.target, 60.0f);
  EXPECT_EQ(audio::stream_frames(&t, 60), 3u);
  EXPECT_EQ(audio::stream_frames(nullptr, 60), 3u);
  EXPECT_EQ(audio::stream_frames(nullptr, 20), 2u);  // never below 2
}

TEST(StreamTiming, LatenessAgainstTheFastestDeliveryAndItsPercentile) {
  StreamTiming t = StreamTiming::first(100, 1);
  audio::MixStats stats;
  // Transits 100, 110, 120, ... 290: lateness 0..190 against the first.
  for (int i = 0; i < 20; ++i) audio::timing_on_packet(t, 100 + 10 * i, true, 1 + 20 * i, 60, stats);
  ASSERT_EQ(t.history_count, 20u);
  EXPECT_EQ(t.history_at(19), 190);
  std::vector<std::uint16_t> scratch(400);
  audio::timing_recompute(t, 400, 60, scratch);
  EXPECT_EQ(t.mean, 95u);
  // p95 index = round(19 x 0.95) = 18 -> 180 ms.
  EXPECT_EQ(t.p95, 180u);
  EXPECT_EQ(t.base, 200.0f);
  EXPECT_EQ(t.target, 200.0f);  // rises at once
  EXPECT_EQ(audio::stream_frames(&t, 60), 10u);
  // Falls by at most 10 ms per second once the history is calm again.
  t.clear_history();
  audio::timing_recompute(t, 1400, 60, scratch);
  EXPECT_FLOAT_EQ(t.target, 190.0f);
}

TEST(StreamTiming, JumpAboveOneSecondRestartsTheMeasurement) {
  StreamTiming t = StreamTiming::first(0, 1);
  audio::MixStats stats;
  for (int i = 0; i < 5; ++i) audio::timing_on_packet(t, 10 * i, true, 1 + 20 * i, 60, stats);
  EXPECT_EQ(t.history_count, 5u);
  audio::timing_on_packet(t, 1500, true, 200, 60, stats);
  EXPECT_EQ(t.history_count, 0u);
  EXPECT_EQ(t.ref_transit, 1500);
  // Without a send time the limit is 100 ms.
  audio::timing_on_packet(t, 1500, false, 220, 60, stats);
  audio::timing_on_packet(t, 1650, false, 240, 60, stats);
  EXPECT_EQ(t.history_count, 0u);
  EXPECT_EQ(t.ref_transit, 1650);
}

TEST(StreamTiming, LateFramesRaiseTheSpikeUpToSixty) {
  StreamTiming t = StreamTiming::first(0, 1);
  audio::MixStats stats;
  std::vector<std::uint16_t> scratch(400);
  audio::timing_recompute(t, 251, 60, scratch);  // base 20, target 60
  std::uint32_t now = 1000;
  // A frame concealed for running dry, its packet 250 ms later.
  t.late_count = 1;
  t.late_time = now;
  audio::timing_on_packet(t, 0, true, now + 250, 60, stats);
  EXPECT_EQ(stats.late, 1u);
  EXPECT_EQ(t.spike, 20.0f);
  EXPECT_EQ(t.late_count, 0u);
  // base 20 + spike 20 = 40 < jitter 60: the target stays at 60.
  EXPECT_EQ(t.target, 60.0f);
  for (int i = 0; i < 4; ++i) {
    t.late_count = 2;
    t.late_time = now;
    audio::timing_on_packet(t, 0, true, now + 100, 60, stats);
  }
  EXPECT_EQ(t.spike, 60.0f);
  EXPECT_EQ(stats.late, 9u);
  EXPECT_EQ(t.target, 80.0f);  // min(300, max(60, 20 + 60))
  // A packet more than 300 ms after the concealment: not counted as late.
  t.late_count = 3;
  t.late_time = now;
  audio::timing_on_packet(t, 0, true, now + 301, 60, stats);
  EXPECT_EQ(stats.late, 9u);
  EXPECT_EQ(t.late_count, 0u);
  // The spike fades at 10 ms per second.
  audio::timing_recompute(t, now + 2301, 60, scratch);
  EXPECT_NEAR(t.spike, 60.0f - 0.01f * float(now + 2301 - 251), 0.01);
}

TEST(StreamTiming, HistoryKeepsTheLatestFourHundred) {
  StreamTiming t = StreamTiming::first(0, 1);
  for (int i = 0; i < 450; ++i) t.push_history(static_cast<std::uint16_t>(i));
  EXPECT_EQ(t.history_count, 400u);
  EXPECT_EQ(t.history_at(0), 50);
  EXPECT_EQ(t.history_at(399), 449);
}

TEST(StreamTiming, TransitUsesSeqTimesTwentyWithoutASendTime) {
  EXPECT_EQ(audio::packet_transit(1000, 900, 7), 100);
  EXPECT_EQ(audio::packet_transit(1000, 0, 10), 800);
  EXPECT_EQ(audio::packet_transit(5, 0xFFFFFFF0u, 0), 21);  // across the wrap
}

}  // namespace
