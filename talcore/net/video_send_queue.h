#pragma once
// The session's outgoing video: a queue of at most eight encoded frames
// with age limits (a frame that is not a key frame 400 ms, a key frame
// 1.5 s), and the frame being sent in paced bursts. Pure bookkeeping, no
// I/O; the session owns one of each. Any thread, one owner.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "net/clock.h"

namespace net {

inline constexpr std::size_t kVideoQueueMax = 8;
inline constexpr std::chrono::milliseconds kVideoMaxAge{400};
inline constexpr std::chrono::milliseconds kKeyVideoMaxAge{1500};
inline constexpr std::chrono::milliseconds kBurstGap{1};

struct QueuedVideoFrame {
  std::vector<std::uint8_t> data;
  MonoTime enqueued_at{};
  std::uint32_t frame_seq = 0;
  std::uint32_t channel_id = 0;
  std::uint8_t kind = 0;
  bool key = false;
  std::uint8_t codec = 0;
  std::uint8_t rot = 0;  // passed on unchanged
};

// One frame cut into datagrams, sent a burst at a time.
struct PacedVideo {
  std::vector<std::vector<std::uint8_t>> datagrams;  // encoded VideoPackets, in send order
  MonoTime next_send{};
  std::size_t next = 0;
  std::size_t burst = 6;
  std::uint32_t bursts_left = 24;
  bool over_tcp = false;
  std::size_t data_count = 0;  // datagrams carrying the frame's own fragments
};

struct VideoSendStats {
  std::uint64_t frames_queued = 0;
  std::uint64_t fragments_built = 0;
  std::uint64_t bytes_queued = 0;
  std::uint64_t frames_dropped = 0;
  std::uint64_t key_frames_dropped = 0;
  std::chrono::nanoseconds seal_time{0};
  std::chrono::nanoseconds send_time{0};
  MonoTime window_start{};
};

// Datagrams per burst for a frame: 3 for a key frame, else by the loss
// level the receivers report (6 below 2, 4 below 6, else 3).
std::size_t burst_size(bool key, std::uint8_t loss_level);

// Whether `f` is older than its limit at `now` (exactly at the limit is not).
bool video_too_old(const QueuedVideoFrame& f, MonoTime now);

// Appends `f`, then applies the age drop from the front and the size drop
// (newest non-key frame first; the oldest when all are key frames).
void enqueue_video(std::deque<QueuedVideoFrame>& queue, QueuedVideoFrame f, MonoTime now, VideoSendStats& stats);

// The first frame within its limit; older ones on the way are dropped.
std::optional<QueuedVideoFrame> take_video_to_send(std::deque<QueuedVideoFrame>& queue, MonoTime now, VideoSendStats& stats);

// The burst to send now: [first, last) of the datagrams.
struct BurstRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
BurstRange next_burst(const PacedVideo& p);
// After sending `r`: true when the frame is done; else the next burst is
// due 1 ms after `now`.
bool finish_burst(PacedVideo& p, BurstRange r, MonoTime now);

}  // namespace net
