// The shared-sound queue and the encoder thread's pump.

#include <gtest/gtest.h>

#include <vector>

#include "audio/encode/broadcast_audio_pump.h"
#include "audio/encode/broadcast_audio_queue.h"
#include "audio/base/opus_codec.h"

namespace {

// Checks the queue of shared sound and the pump that turns its samples into encoded packets on a
// channel. The tests push samples, then either take 960-sample frames directly or let the pump
// drain the queue through the encoder held in its state. The timeout flag decides what happens to
// a queue shorter than one frame: it is kept on a timeout, padded and sent otherwise. The ramp
// makes a value tell its position, so a frame's first value shows how many samples were dropped.
std::vector<std::int16_t> ramp(std::size_t n, int start = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((start + int(i)) % 30000);
  return v;
}

TEST(BroadcastAudioQueue, KeepsTheNewestHalfSecond) {
  audio::BroadcastAudioQueue q;
  q.push(ramp(30000));
  EXPECT_EQ(q.size(), 24000u);
  std::vector<std::int16_t> f(960);
  ASSERT_TRUE(q.take_frame(f, true));
  EXPECT_EQ(f[0], 6000);  // the first 6000 fell out

  // Overflow across two pushes drops the oldest of the first.
  audio::BroadcastAudioQueue q2;
  q2.push(ramp(20000));
  // Continues the first ramp at 20000, so both pushes form the same 0 to 29999 run as above and
  // the same 6000 must fall out.
  q2.push(ramp(10000, 20000));
  EXPECT_EQ(q2.size(), 24000u);
  ASSERT_TRUE(q2.take_frame(f, true));
  EXPECT_EQ(f[0], 6000);
  // Copies share the queue.
  audio::BroadcastAudioQueue copy = q2;
  EXPECT_EQ(copy.size(), 24000u - 960u);
}

struct PumpCase {
  const char* what;
  std::size_t queued;
  bool from_timeout;
  std::size_t frames_sent;
  std::size_t left;
};

TEST(PumpBroadcastAudio, SendsWhatTheCallerAllows) {
  const PumpCase cases[] = {
      {"frame after mic, 1000 queued", 1000, false, 1, 40},
      {"timeout, 1000 queued", 1000, true, 1, 40},
      {"frame after mic, 500 queued: padded", 500, false, 1, 0},
      {"timeout, 500 queued: kept", 500, true, 0, 500},
      {"timeout, 5000 queued: every whole frame", 5000, true, 5, 200},
      {"frame after mic, empty", 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    audio::BroadcastAudioQueue q;
    // One non-timeout call sends a single frame even when more is left: 1000 - 960 leaves 40,
    // which are not padded into a second packet.
    q.push(ramp(c.queued));
    audio::BroadcastPumpState st;
    st.encoder.emplace(*audio::OpusFrameEncoder::create(audio::OpusApplication::Audio));
    auto [tx, rx] = runtime::make_unbounded_channel<std::vector<std::uint8_t>>();
    audio::pump_broadcast_audio(q, st, tx, c.from_timeout, nullptr);
    std::size_t sent = 0;
    while (auto pkt = rx.try_recv()) {
      EXPECT_FALSE(pkt.value->empty());
      ++sent;
    }
    EXPECT_EQ(sent, c.frames_sent);
    EXPECT_EQ(st.counter, c.frames_sent);
    EXPECT_EQ(q.size(), c.left);
  }
}

TEST(PumpBroadcastAudio, PadsAShortQueueWithSilence) {
  audio::BroadcastAudioQueue q;
  q.push(std::vector<std::int16_t>(500, 1234));
  // Filled with -1 so that the zeros checked below must have been written by take_frame.
  std::vector<std::int16_t> f(960, -1);
  ASSERT_TRUE(q.take_frame(f, false));
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(f[i], 1234);
  for (std::size_t i = 500; i < 960; ++i) ASSERT_EQ(f[i], 0);
}

TEST(PumpBroadcastAudio, NoEncoderLeavesTheQueue) {
  audio::BroadcastAudioQueue q;
  q.push(ramp(2000));
  audio::BroadcastPumpState st;  // no encoder
  auto [tx, rx] = runtime::make_unbounded_channel<std::vector<std::uint8_t>>();
  // 2000 samples hold two whole frames, so only the absent encoder can keep them in the queue.
  audio::pump_broadcast_audio(q, st, tx, true, nullptr);
  EXPECT_EQ(q.size(), 2000u);
}

TEST(PumpBroadcastAudio, ReportsEveryHundredFiftiethFrame) {
  audio::BroadcastAudioQueue q;
  audio::BroadcastPumpState st;
  st.encoder.emplace(*audio::OpusFrameEncoder::create(audio::OpusApplication::Audio));
  auto [tx, rx] = runtime::make_unbounded_channel<std::vector<std::uint8_t>>();
  audio::DiagnosticsOutbox outbox;
  std::vector<std::uint64_t> reported;
  for (int i = 0; i < 301; ++i) {
    q.push(ramp(960, i));
    audio::pump_broadcast_audio(q, st, tx, false, &outbox);
    audio::Diagnostic d;
    while (outbox.take(d)) reported.push_back(std::get<audio::AppTxReport>(d).frames);
    // The index starts at 0, so 148 is the 149th frame, the last one before the first report is
    // due.
    if (i == 148) {
      EXPECT_TRUE(reported.empty()) << "149th frame";
    }
  }
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{150, 300}));
  EXPECT_EQ(audio::format_app_tx_line({150}), "[app-tx] звук трансляции: отправлено кадров всего 150");
  // A session that went away: frames are dropped, still counted.
  rx = {};
  q.push(ramp(960));
  // The loop counted 301 frames; this one makes 302 although its receiver is gone.
  audio::pump_broadcast_audio(q, st, tx, false, &outbox);
  EXPECT_EQ(st.counter, 302u);
}

}  // namespace
