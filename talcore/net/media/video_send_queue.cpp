/*
 * Keeps outgoing video fresh by dropping frames that are too old or too many, then hands out the
 * datagrams of the current frame in bursts. Frames enter through enqueue_video and leave through
 * take_video_to_send, which checks the age again because time passes in the queue. For a built
 * batch, next_burst picks a range without changing anything, and finish_burst must get that same
 * range after sending to move on.
 */
#include "net/media/video_send_queue.h"

#include <algorithm>

namespace net {

bool video_too_old(const VideoQueueEntry& e, MonoTime now) {
  const MonoDuration limit = e.frame.key ? MonoDuration(kKeyVideoMaxAge) : MonoDuration(kVideoMaxAge);
  return now - e.enqueued_at > limit;
}

void enqueue_video(std::deque<VideoQueueEntry>& queue, VideoQueueEntry e, MonoTime now, VideoSendStats& stats) {
  queue.push_back(std::move(e));
  // Stops at the first frame within its limit, so an expired delta behind a younger key frame
  // stays until it reaches the front.
  while (!queue.empty() && video_too_old(queue.front(), now)) {
    queue.pop_front();
    stats.frames_dropped += 1;
  }
  while (queue.size() > kVideoQueueMax) {
    auto newest_delta = std::find_if(queue.rbegin(), queue.rend(), [](const VideoQueueEntry& q) { return !q.frame.key; });
    bool key = false;
    if (newest_delta != queue.rend()) {
      // base() of a reverse iterator points one element further on, so stepping once first makes
      // it name the delta found.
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

std::optional<QueuedVideoFrame> take_video_to_send(std::deque<VideoQueueEntry>& queue, MonoTime now, VideoSendStats& stats) {
  while (!queue.empty()) {
    VideoQueueEntry e = std::move(queue.front());
    queue.pop_front();
    if (!video_too_old(e, now)) return std::move(e.frame);
    stats.frames_dropped += 1;
    if (e.frame.key) stats.key_frames_dropped += 1;
  }
  return std::nullopt;
}

BurstRange next_burst(const VideoSendBatch& p) {
  const std::size_t total = p.packets.size();
  const std::size_t first = std::min(p.next, total);
  std::size_t n = (p.via_tcp || p.paced_bursts == 0) ? total - first : p.burst;
  return {first, std::min(total, first + n)};
}

bool finish_burst(VideoSendBatch& p, BurstRange r, MonoTime now) {
  p.next = r.last;
  if (p.next >= p.packets.size()) return true;
  // With 100 packets, a burst of 20 and paced_bursts 2, the ranges hold 20, 20 and 60 packets.
  if (p.paced_bursts > 0) p.paced_bursts -= 1;
  p.next_send_at = now + kBurstGap;
  return false;
}

}  // namespace net
