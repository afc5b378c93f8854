/*
 * Checks which frames a video send queue drops by size and by age, and how a batch of packets is
 * split into bursts. Frames go in through enqueue_video, which trims the queue and counts drops in
 * the stats passed to it; the age test also takes them out through take_video_to_send. Times are
 * plain values offset from one fixed start, so nothing sleeps or reads a clock.
 */
#include "net/media/video_send_queue.h"

#include <gtest/gtest.h>

namespace net {
namespace {

using namespace std::chrono_literals;

const MonoTime kT0 = MonoTime{} + std::chrono::hours(1000);

VideoQueueEntry frame(std::uint32_t seq, bool key, MonoTime at) {
  VideoQueueEntry e;
  e.frame.frame_seq = seq;
  e.frame.key = key;
  e.frame.data = {static_cast<std::uint8_t>(seq)};
  e.enqueued_at = at;
  return e;
}

// Keeps queue order, front first, so a comparison checks the order of the survivors as well as
// which ones they are.
std::vector<std::uint32_t> seqs(const std::deque<VideoQueueEntry>& q) {
  std::vector<std::uint32_t> out;
  for (auto& e : q) out.push_back(e.frame.frame_seq);
  return out;
}

TEST(VideoSendQueue, SizeDropTakesTheNewestDeltaFrameOrTheOldestWhenAllAreKeys) {
  struct Case {
    const char* name;
    std::vector<bool> keys;  // per enqueued frame, seq = index + 1
    std::vector<std::uint32_t> left;
    std::uint64_t key_drops;
  };
  const Case cases[] = {
      {"nine delta frames: the ninth goes", std::vector<bool>(9, false), {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"nine key frames: the oldest goes", std::vector<bool>(9, true), {2, 3, 4, 5, 6, 7, 8, 9}, 1},
      {"a key ninth pushes out the newest delta", {false, false, false, false, false, false, false, false, true},
       {1, 2, 3, 4, 5, 6, 7, 9}, 0},
      {"only one delta among keys", {true, true, false, true, true, true, true, true, true}, {1, 2, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<VideoQueueEntry> q;
    VideoSendStats st;
    // Frames share one timestamp, so their age stays zero and the drop comes from the size limit
    // alone. With eight deltas and a key ninth, frame 8 goes: the newest delta, not the newcomer.
    for (std::size_t i = 0; i < c.keys.size(); ++i) enqueue_video(q, frame(static_cast<std::uint32_t>(i + 1), c.keys[i], kT0), kT0, st);
    EXPECT_EQ(seqs(q), c.left);
    EXPECT_EQ(st.frames_dropped, 1u);
    EXPECT_EQ(st.key_frames_dropped, c.key_drops);
  }
}

TEST(VideoSendQueue, AgeLimitsAreExclusiveAtTheLimit) {
  struct Case {
    const char* name;
    bool key;
    MonoDuration age;
    bool survives;
  };
  const Case cases[] = {
      {"delta at 400 ms stays", false, 400ms, true},
      {"delta at 401 ms goes", false, 401ms, false},
      {"key at 1.5 s stays", true, 1500ms, true},
      {"key at 1.501 s goes", true, 1501ms, false},
      {"key at 401 ms stays", true, 401ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At the next enqueue...
    std::deque<VideoQueueEntry> q;
    VideoSendStats st;
    enqueue_video(q, frame(1, c.key, kT0), kT0, st);
    // The second frame is stamped with the moment it is enqueued, so its own age is zero and just
    // the first can expire.
    enqueue_video(q, frame(2, false, kT0 + c.age), kT0 + c.age, st);
    EXPECT_EQ(seqs(q), (c.survives ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{2}));
    // ...and when it would be sent.
    std::deque<VideoQueueEntry> q2;
    VideoSendStats st2;
    enqueue_video(q2, frame(1, c.key, kT0), kT0, st2);
    auto taken = take_video_to_send(q2, kT0 + c.age, st2);
    EXPECT_EQ(taken.has_value(), c.survives);
    EXPECT_EQ(st2.frames_dropped, c.survives ? 0u : 1u);
    EXPECT_EQ(st2.key_frames_dropped, (!c.survives && c.key) ? 1u : 0u);
  }
}

TEST(VideoSendQueue, PacedBurstsThenTheRestAtOnceWhenTheBudgetIsSpentOrOverTcp) {
  VideoSendBatch p;
  p.packets.resize(10);
  p.burst = 3;
  p.paced_bursts = 2;
  std::vector<std::pair<std::size_t, std::size_t>> bursts;
  MonoTime now = kT0;
  // The bound of ten ends the loop even if finish_burst keeps returning false.
  for (int i = 0; i < 10; ++i) {
    BurstRange r = next_burst(p);
    bursts.emplace_back(r.first, r.last);
    if (finish_burst(p, r, now)) break;
    EXPECT_EQ(p.next_send_at, now + 1ms);
    now += 1ms;
  }
  // Two paced bursts, then (budget spent) everything that is left.
  EXPECT_EQ(bursts, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 10}}));

  VideoSendBatch tcp;
  tcp.packets.resize(7);
  // The burst size of 3 would split seven packets; over TCP it is ignored and one range covers
  // them.
  tcp.burst = 3;
  tcp.via_tcp = true;
  BurstRange r = next_burst(tcp);
  EXPECT_EQ(r.last - r.first, 7u);
  EXPECT_TRUE(finish_burst(tcp, r, kT0));
}

}  // namespace
}  // namespace net
