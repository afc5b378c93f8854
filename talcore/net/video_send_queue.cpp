/*
 * Bounds waiting video by age and count, then meters one frame's datagrams out in groups. Frames
 * enter through enqueue_video and leave through take_video_to_send, and both discard stale ones.
 * For the frame being sent, next_burst picks a range without changing state and finish_burst
 * records it, so the calls must alternate.
 */
#include "net/video_send_queue.h"

#include <algorithm>

namespace net {

std::size_t burst_size(bool key, std::uint8_t loss_level) {
  if (key) return 3;
  if (loss_level < 2) return 6;
  if (loss_level < 6) return 4;
  return 3;
}

bool video_too_old(const QueuedVideoFrame& f, MonoTime now) {
  const MonoDuration limit = f.key ? MonoDuration(kKeyVideoMaxAge) : MonoDuration(kVideoMaxAge);
  return now - f.enqueued_at > limit;
}

void enqueue_video(std::deque<QueuedVideoFrame>& queue, QueuedVideoFrame f, MonoTime now, VideoSendStats& stats) {
  queue.push_back(std::move(f));
  // Only the front is tested, so a key frame 1 s old shields a 500 ms old delta behind it until
  // take_video_to_send reaches that one.
  while (!queue.empty() && video_too_old(queue.front(), now)) {
    queue.pop_front();
    stats.frames_dropped += 1;
  }
  while (queue.size() > kVideoQueueMax) {
    auto newest_delta = std::find_if(queue.rbegin(), queue.rend(), [](const QueuedVideoFrame& q) { return !q.key; });
    bool key = false;
    if (newest_delta != queue.rend()) {
      // base() points one past the reverse iterator's element, hence std::next. With nine frames
      // and a delta just appended, index 8 goes: the new frame itself.
      queue.erase(std::next(newest_delta).base());
    } else {
      key = true;
      queue.pop_front();
    }
    // Only a key frame counts as one: the statistics line tells key-frame
    // losses (a frozen picture until the next one) apart from the rest.
    stats.frames_dropped += 1;
    if (key) stats.key_frames_dropped += 1;
  }
}

std::optional<QueuedVideoFrame> take_video_to_send(std::deque<QueuedVideoFrame>& queue, MonoTime now, VideoSendStats& stats) {
  while (!queue.empty()) {
    QueuedVideoFrame f = std::move(queue.front());
    queue.pop_front();
    if (!video_too_old(f, now)) return f;
    stats.frames_dropped += 1;
    if (f.key) stats.key_frames_dropped += 1;
  }
  return std::nullopt;
}

BurstRange next_burst(const PacedVideo& p) {
  const std::size_t total = p.datagrams.size();
  const std::size_t first = std::min(p.next, total);
  // With 100 datagrams, burst 3 and bursts_left 24, 72 go out paced, then the last 28 together.
  std::size_t n = (p.over_tcp || p.bursts_left == 0) ? total - first : p.burst;
  return {first, std::min(total, first + n)};
}

bool finish_burst(PacedVideo& p, BurstRange r, MonoTime now) {
  p.next = r.last;
  if (p.next >= p.datagrams.size()) return true;
  if (p.bursts_left > 0) p.bursts_left -= 1;
  p.next_send = now + kBurstGap;
  return false;
}

}  // namespace net
