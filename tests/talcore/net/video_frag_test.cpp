// The sender's side of video: pieces, datagrams and pacing of one frame.
// (The Python peer of media_interop_test opens these datagrams with its own
// decoder and nonces; here the batch's shape and the packets' fields.)

#include "net/media/video_frag.h"

#include <gtest/gtest.h>

#include "crypto/media.h"
#include "messages/codec.h"

namespace net {
namespace {

// Bytes 0x40 to 0x5F, all different, so a key used in the wrong byte order would not open the
// packets.
const crypto::Bytes32 kKey = [] {
  crypto::Bytes32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}();

QueuedVideoFrame frame_of(std::size_t size, bool key) {
  QueuedVideoFrame f;
  f.data.resize(size);
  // The pattern repeats after 256 bytes, which does not divide the piece size of 1100: the first
  // piece begins with 7, the second with 59. Swapped pieces therefore change the joined frame.
  for (std::size_t i = 0; i < size; ++i) f.data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  f.frame_seq = 41;
  f.channel_id = 6;
  f.kind = 1;
  f.key = key;
  f.codec = 2;
  f.rot = 3;
  return f;
}

// One frame and the batch expected from it. Packets exceed fragments when the whole run is sent
// twice, which happens to a key frame at 3 percent loss over UDP but not over TCP. Burst is the
// number of packets sent together; it shrinks as the peer's loss grows and is smaller for key
// frames.
struct BatchCase {
  const char* name;
  std::size_t size;
  bool key;
  std::uint8_t peer_loss;
  bool via_tcp;
  std::size_t fragments;
  std::size_t packets;
  std::size_t burst;
  std::uint32_t paced;
  std::vector<std::size_t> piece_sizes;  // of the first run
};
// Found by googletest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BatchCase>& batch_cases() {
  static const std::vector<BatchCase> cases = {
      {"ThreePiecesFor2201Bytes", 2201, false, 0, false, 3, 3, 6, 24, {1100, 1100, 1}},
      {"OnePieceForExactly1100Bytes", 1100, false, 0, false, 1, 1, 6, 24, {1100}},
      {"EmptyFrameGivesAnEmptyBatch", 0, false, 0, false, 0, 0, 6, 24, {}},
      {"KeyFrameWithLossIsSentTwice", 2201, true, 3, false, 3, 6, 3, 40, {1100, 1100, 1}},
      {"KeyFrameWithLossOverTcpIsSentOnce", 2201, true, 3, true, 3, 3, 3, 40, {1100, 1100, 1}},
      {"KeyFrameBelowThreePercentIsSentOnce", 1200, true, 2, false, 2, 2, 3, 40, {1100, 100}},
      {"DeltaLoss1Burst6", 500, false, 1, false, 1, 1, 6, 24, {500}},
      {"DeltaLoss2Burst4", 500, false, 2, false, 1, 1, 4, 24, {500}},
      {"DeltaLoss5Burst4", 500, false, 5, false, 1, 1, 4, 24, {500}},
      {"DeltaLoss6Burst3", 500, false, 6, false, 1, 1, 3, 24, {500}},
      {"DeltaIsNeverDuplicated", 500, false, 90, false, 1, 1, 3, 24, {500}},
  };
  return cases;
}

class VideoBatch : public ::testing::TestWithParam<BatchCase> {};

// Checks the plan of the batch first, then decodes and opens the first run of packets and joins
// the pieces back into the frame.
TEST_P(VideoBatch, Shape) {
  const BatchCase& c = GetParam();
  const QueuedVideoFrame f = frame_of(c.size, c.key);
  const MonoTime now = steady_clock().now();
  const VideoSendBatch b = build_video_packets(f, 0x1'0000'0009ull, kKey, c.peer_loss, c.via_tcp, now);
  EXPECT_EQ(b.fragments, c.fragments);
  ASSERT_EQ(b.packets.size(), c.packets);
  EXPECT_EQ(b.burst, c.burst);
  EXPECT_EQ(b.paced_bursts, c.paced);
  EXPECT_EQ(b.via_tcp, c.via_tcp);
  EXPECT_EQ(b.next, 0u);
  // The first burst is due at once; pacing delays begin with the ones after it.
  EXPECT_EQ(b.next_send_at, now);
  // The second run must repeat the first byte for byte. With a single run the loop body is not
  // entered.
  for (std::size_t i = c.fragments; i < b.packets.size(); ++i) EXPECT_EQ(b.packets[i], b.packets[i - c.fragments]);

  std::vector<std::uint8_t> whole;
  for (std::size_t i = 0; i < c.fragments; ++i) {
    SCOPED_TRACE(i);
    auto pkt = messages::decode_media(b.packets[i]);
    ASSERT_TRUE(pkt);
    ASSERT_EQ(pkt->index(), 2u);
    const auto& v = std::get<2>(*pkt);
    EXPECT_EQ(v.user_id, 0x1'0000'0009ull);
    EXPECT_EQ(v.channel_id, 6u);
    EXPECT_EQ(v.kind, messages::VideoKind::Screen);
    EXPECT_EQ(v.codec, messages::VideoCodec::Hevc);
    EXPECT_EQ(v.key, c.key);
    EXPECT_EQ(v.rot, 3);
    EXPECT_EQ(v.frame_seq, 41u);
    EXPECT_EQ(v.frag_index, i);
    EXPECT_EQ(v.frag_count, c.fragments);
    // Sealing adds 16 bytes to a piece, so even the one-byte piece travels as 17.
    EXPECT_EQ(v.data.size(), c.piece_sizes[i] + 16);
    // Opened with sender 9, the low 32 bits of 0x1'0000'0009, although the packet field checked
    // above carries the full 64-bit id. Both sides must shorten it in the same way or nothing
    // opens.
    auto opened = crypto::open_video(kKey, 9, 41, static_cast<std::uint16_t>(i), v.data);
    ASSERT_TRUE(opened);
    whole.insert(whole.end(), opened->begin(), opened->end());
  }
  EXPECT_EQ(whole, f.data);
}

INSTANTIATE_TEST_SUITE_P(VideoFrag, VideoBatch, ::testing::ValuesIn(batch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFrag, FrameBeyondEveryReceiversLimitIsNotSent) {
  // 8,192 pieces still go; one byte more could never be reassembled.
  const auto at_limit = build_video_packets(frame_of(8192 * kVideoPieceBytes, false), 1, kKey, 0, false);
  EXPECT_EQ(at_limit.fragments, 8192u);
  // The extra byte would need piece 8,193. The frame is dropped whole, not cut short, and an empty
  // batch is how the caller learns of it.
  const auto beyond = build_video_packets(frame_of(8192 * kVideoPieceBytes + 1, false), 1, kKey, 0, false);
  EXPECT_EQ(beyond.fragments, 0u);
  EXPECT_TRUE(beyond.packets.empty());
}

// The holes are read from the empty slots, with neighbours joined into a range: 4, 5 and 6 become
// 4-6, while 2 stands alone. The frame object is reused, so the key flag set midway holds for the
// later descriptions too.
TEST(VideoFrag, DescriptionOfAGivenUpFrame) {
  PendingFrame f;
  f.count = 8;
  f.slots.resize(8);
  for (std::size_t i : {0, 1, 3, 7}) f.slots[i] = std::vector<std::uint8_t>{1};
  f.received = 4;
  EXPECT_EQ(describe_given_up(7, f), "кадр#7 4/8 дельта дыры[2,4-6]");
  f.key = true;
  f.slots.assign(3, std::vector<std::uint8_t>{1});
  f.count = 3;
  f.received = 3;
  EXPECT_EQ(describe_given_up(1, f), "кадр#1 3/3 КЛЮЧ дыры[]");  // nothing missing: empty ranges
  // Exactly four runs: no ellipsis; five: the ellipsis.
  f.slots.assign(9, std::nullopt);
  for (std::size_t i : {1, 3, 5, 7}) f.slots[i] = std::vector<std::uint8_t>{1};
  f.count = 9;
  f.received = 4;
  EXPECT_EQ(describe_given_up(2, f), "кадр#2 4/9 КЛЮЧ дыры[0,2,4,6]…");  // 0,2,4,6,8: five runs
  // Filling slot 8 removes the fifth run. Four runs remain, which fit the list, so the ellipsis
  // has to go.
  f.slots[8] = std::vector<std::uint8_t>{1};
  f.received = 5;
  EXPECT_EQ(describe_given_up(2, f), "кадр#2 5/9 КЛЮЧ дыры[0,2,4,6]");
}

}  // namespace
}  // namespace net
