#pragma once
// The video frames handed between the capture workers, the network side
// and the decode thread; apart from the command set so the video code
// needs nothing else of it.

#include <cstdint>
#include <memory>
#include <vector>

namespace net {

// One encoded video frame from a capture worker.
struct EncodedVideoFrame {
  std::uint8_t kind = 0;   // VideoKind
  bool key = false;
  std::uint8_t codec = 0;  // VideoCodec
  std::uint8_t rot = 0;
  std::vector<std::uint8_t> data;
};

// One reassembled video frame for the decode thread.
struct ReceivedVideoFrame {
  std::uint64_t user_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t codec = 0;
  bool key = false;
  std::uint8_t rot = 0;
  std::uint32_t frame_seq = 0;
  std::vector<std::uint8_t> data;
  // Holds the frame's share of the decoder-queue byte budget; released when
  // the last copy of the frame goes (the decode thread is done with it).
  std::shared_ptr<const void> budget_ticket;
};

}  // namespace net
