#pragma once
// The session's outgoing video: a queue of at most eight encoded frames
// with age limits (a frame that is not a key frame 400 ms, a key frame
// 1.5 s), and the bursts of the frame being sent (VideoSendBatch, built by
// build_video_packets). Pure bookkeeping, no
// I/O; the session owns one of each. Any thread, one owner.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "net/base/runtime_names.h"
#include "net/media/video_frag.h"

namespace net {

inline constexpr std::size_t kVideoQueueMax = 8;
inline constexpr std::chrono::milliseconds kVideoMaxAge{400};
inline constexpr std::chrono::milliseconds kKeyVideoMaxAge{1500};
inline constexpr std::chrono::milliseconds kBurstGap{1};

// One waiting frame and when the session queued it.
struct VideoQueueEntry {
  QueuedVideoFrame frame;
  MonoTime enqueued_at{};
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

// Whether `f` is older than its limit at `now` (exactly at the limit is not).
bool video_too_old(const VideoQueueEntry& e, MonoTime now);

// Appends `f`, then applies the age drop from the front and the size drop
// (newest non-key frame first; the oldest when all are key frames).
void enqueue_video(std::deque<VideoQueueEntry>& queue, VideoQueueEntry e, MonoTime now, VideoSendStats& stats);

// The first frame within its limit; older ones on the way are dropped.
std::optional<QueuedVideoFrame> take_video_to_send(std::deque<VideoQueueEntry>& queue, MonoTime now, VideoSendStats& stats);

// The burst to send now: [first, last) of the datagrams.
struct BurstRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
BurstRange next_burst(const VideoSendBatch& p);
// After sending `r`: true when the frame is done; else the next burst is
// due 1 ms after `now`.
bool finish_burst(VideoSendBatch& p, BurstRange r, MonoTime now);

}  // namespace net
