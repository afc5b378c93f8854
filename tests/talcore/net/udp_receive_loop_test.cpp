// The receive task on real loopback sockets: datagrams and relayed bytes
// take the same road, a failed read is logged and reading resumes, and the
// task ends when the relay channel's last sender goes.

#include "net/media/udp_receive_loop.h"

#include <gtest/gtest.h>

#include "crypto/media.h"
#include "messages/codec.h"
#include "udp_loop_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using test::LoopRig;


std::vector<std::uint8_t> voice(const crypto::Bytes32& k, std::uint64_t user, std::uint32_t seq) {
  messages::VoicePacket p;
  p.user_id = user;
  p.seq = seq;
  const std::vector<std::uint8_t> opus{1, 2, 3};
  p.opus = *crypto::seal_voice(k, user, seq, opus);
  p.send_ms = 10;
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<1>, p));
}

TEST(UdpReceiveLoop, DatagramsAndRelayedBytesTakeTheSameRoadAndTheTaskEndsWithTheRelay) {
  LoopRig r;
  r.keys->on_channel_media_key(test::filled_key(0xA1), false);
  // The client's socket, connected to its peer the way the session connects
  // it to the server's voice port.
  udp::socket peer(r.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->open(udp::v4());
  r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->connect(peer.local_endpoint());
  const auto client_at = r.socket->local_endpoint();
  r.start();

  for (std::uint32_t seq = 1; seq <= 20; ++seq) {
    peer.send_to(asio::buffer(voice(test::filled_key(0xA1), 7, seq)), client_at);
    if (seq % 4 == 0) r.relay_tx.send(voice(test::filled_key(0xA1), 8, seq));
  }
  std::vector<std::uint32_t> udp_seqs, relay_seqs;
  for (int i = 0; i < 25; ++i) {
    auto v = r.next_voice();
    ASSERT_TRUE(v) << "item " << i;
    (v->user_id == 7 ? udp_seqs : relay_seqs).push_back(v->seq);
    EXPECT_NE(v->recv_ms, 0u);
  }
  EXPECT_EQ(udp_seqs.size(), 20u);
  EXPECT_EQ(relay_seqs, (std::vector<std::uint32_t>{4, 8, 12, 16, 20}));
  EXPECT_FALSE(r.ended->load());

  r.relay_tx.reset();
  EXPECT_TRUE(r.wait_for([&] { return r.ended->load(); }));
}

TEST(UdpReceiveLoop, FailedReadIsLoggedAndReadingResumes) {
  LoopRig r;
  r.keys->on_channel_media_key(test::filled_key(0xA1), false);
  // Connected to a port nobody listens on: the kernel's port-unreachable
  // answer to our send fails the next read.
  udp::socket gone(r.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto gone_at = gone.local_endpoint();
  gone.close();
  r.socket->open(udp::v4());
  r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->connect(gone_at);
  r.start();
  // From the task's own socket, whose next read takes the refusal.
  const std::uint8_t hello = 0;
  r.on_loop([&] { r.socket->send(asio::buffer(&hello, 1)); });
  ASSERT_TRUE(r.wait_for([&] { return !r.lines->log_copy().empty(); }));
  const auto log = r.lines->log_copy();
  EXPECT_EQ(log[0], "[media-rx] ошибка приёма UDP: " + std::error_code(ECONNREFUSED, std::system_category()).message() +
                        " (подряд 1)");
  // Still reading: relayed media keeps flowing.
  r.relay_tx.send(voice(test::filled_key(0xA1), 7, 1));
  EXPECT_TRUE(r.next_voice());
}

}  // namespace
}  // namespace net
