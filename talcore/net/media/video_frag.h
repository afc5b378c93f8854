#pragma once
// Both ends of the video path over datagrams. The sender cuts each encoded
// frame into sealed pieces of at most 1,100 bytes, one VideoPacket each
// (build_video_packets, run by the session loop). The receiver files opened
// fragments per sender (VideoReassembler, owned by the UDP receive task) and
// hands complete frames to the decode thread strictly in frame order,
// giving up frames that cannot complete in time.
//
// Thread contract: build_video_packets keeps no state. A VideoReassembler
// belongs to one receive task; the decode queue is the only hand-over.

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "net/base/runtime_names.h"
#include "net/commands/net_command.h"
#include "net/media/video_rx_stats.h"

namespace net {

inline constexpr std::size_t kVideoPieceBytes = 1'100;
inline constexpr std::uint16_t kMaxVideoFragments = 8'192;

// ------------------------------------------------------------------ sending

// An entry of the session's video send queue.
struct QueuedVideoFrame {
  std::vector<std::uint8_t> data;  // the encoded frame
  std::uint32_t frame_seq = 0;     // numbered by the session
  std::uint32_t channel_id = 0;
  std::uint8_t kind = 0;   // VideoKind: 0 camera, 1 screen
  bool key = false;
  std::uint8_t codec = 0;  // VideoCodec: 0 reserved, 1 H264, 2 HEVC
  std::uint8_t rot = 0;
};

// One frame's datagrams and how the session paces them: bursts of `burst`
// packets 1 ms apart while `paced_bursts` lasts (and not over TCP), then the
// rest at once.
struct VideoSendBatch {
  std::vector<std::vector<std::uint8_t>> packets;  // encoded, in sending order
  MonoTime next_send_at{};                         // the creation time
  std::size_t next = 0;
  std::size_t burst = 0;
  std::uint32_t paced_bursts = 0;
  bool via_tcp = false;
  std::size_t fragments = 0;  // datagrams built, before any duplication
};

// Seals and encodes every piece of `frame` (a piece that cannot be sealed or
// encoded is left out; the others keep their indexes and the count). A key
// frame whose viewers report 3 % loss or more is sent twice over UDP.
// `now` becomes next_send_at. Frames beyond 8,192 pieces (9,011,200 bytes)
// would be refused by every receiver and give an empty batch.
VideoSendBatch build_video_packets(const QueuedVideoFrame& frame, std::uint64_t own_user_id, const crypto::Bytes32& media_key,
                                   std::uint8_t peer_loss, bool via_tcp, MonoTime now = steady_clock().now());

// ---------------------------------------------------------------- receiving

// One opened fragment with the fields of its packet.
struct VideoFragment {
  std::vector<std::uint8_t> data;  // opened
  std::uint64_t user_id = 0;
  std::uint32_t frame_seq = 0;
  std::uint16_t frag_index = 0;
  std::uint16_t frag_count = 0;  // 1..8,192, checked by the caller
  std::uint8_t kind = 0;
  bool key = false;
  std::uint8_t codec = 0;
  std::uint8_t rot = 0;
};

// The byte budget of whole frames handed to the decoder and not yet
// released by it (state::kMaxVideoQueueBytes by default). Copies share one
// count; a frame's ticket gives its bytes back when the frame goes.
class VideoQueueBudget {
 public:
  explicit VideoQueueBudget(std::size_t budget_bytes);
  // A ticket for `bytes`, or nothing when they would not fit.
  std::shared_ptr<const void> admit(std::size_t bytes) const;
  std::size_t used() const;
  std::size_t budget() const { return budget_; }

 private:
  std::shared_ptr<std::atomic<std::size_t>> used_;
  std::size_t budget_;
};

struct PendingFrame {
  std::vector<std::optional<std::vector<std::uint8_t>>> slots;  // emptied on completion
  std::optional<std::vector<std::uint8_t>> assembled;
  MonoTime created{};
  MonoTime updated{};
  std::uint16_t received = 0;
  std::uint16_t count = 0;
  std::uint8_t kind = 0;
  bool key = false;
  std::uint8_t codec = 0;
  std::uint8_t rot = 0;
  std::size_t bytes = 0;  // held now: the slot table, the fragments, the assembled frame
};

// "кадр#{seq} {received}/{count} КЛЮЧ|дельта дыры[{ranges}]{…}": the first
// four runs of missing indexes ("a" or "a-b"), "…" when there are more.
std::string describe_given_up(std::uint32_t frame_seq, const PendingFrame& frame);

class VideoReassembler {
 public:
  // Rules, in the order they are applied by the delivery step:
  static constexpr std::size_t kPushOut = 25;                  // pending frames that force the first out
  static constexpr std::chrono::milliseconds kGap{150};        // a complete frame waits this long for its elders
  static constexpr std::chrono::milliseconds kRecent{150};     // an incomplete frame stays while this fresh
  static constexpr std::chrono::seconds kGiveUp{2};            // and never longer than this
  static constexpr std::uint32_t kRestartBehind = 256;         // frames behind `last`: a new sequence
  static constexpr std::chrono::seconds kIdle{10};             // no fragment: removed at a window close

  explicit VideoReassembler(MonoTime now) : last_seen(now) {}

  // Files one fragment and delivers what is ready. False when the fragment
  // was refused (a frame already delivered or given up, or a fragment that
  // contradicts its frame's count, codec or key flag); true otherwise. The
  // delivery step's time goes into stats.assembly_time_ns.
  // A fragment must carry 1 to kVideoPieceBytes bytes (a sealed piece
  // opened); any other is refused. A delivered frame also needs room in
  // `budget` (when given), or it is dropped like one a full queue refuses.
  bool push_fragment(VideoFragment fragment, const Sender<ReceivedVideoFrame>& decode_queue, VideoRxStats& stats,
                     const MonotonicClock& clock, const VideoQueueBudget* budget = nullptr);

  // Bytes the pending frames hold.
  std::size_t held_bytes() const;
  // Gives the first pending frame up (counted as dropped): the receiver's
  // way to stay within its byte budget. False when nothing is pending.
  bool shed_oldest(VideoRxStats& stats);

  bool idle(MonoTime now) const { return now - last_seen >= kIdle; }

  std::optional<std::uint32_t> last;
  MonoTime last_seen;
  std::map<std::uint32_t, PendingFrame> pending;

 private:
  void deliver_ready(std::uint64_t user_id, const Sender<ReceivedVideoFrame>& decode_queue, VideoRxStats& stats,
                     MonoTime now, const VideoQueueBudget* budget);
};

}  // namespace net
