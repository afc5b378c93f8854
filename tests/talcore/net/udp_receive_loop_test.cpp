// The receive task on real loopback sockets: datagrams and relayed bytes
// take the same road, a failed read is logged and reading resumes, and the
// task ends when the relay channel's last sender goes.

#include "net/media/udp_receive_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "audio/base/wire_clock.h"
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

// A burst that waited while the task's thread was busy: one wake-up takes
// it in a few read calls of up to kUdpReadBurst datagrams (not a call or a
// wake-up per datagram); every datagram reaches the mixer, in the order sent
// and across the calls' edges; the one no key opens is dropped and counted
// in the undecryptable line, the ones after it still arrive.
TEST(UdpReceiveLoop, BurstThatWaitedIsTakenInFewReadsInOrderAndAnUnopenedOneIsDropped) {
  LoopRig r;
  r.keys->on_channel_media_key(test::filled_key(0xA1), false);
  udp::socket peer(r.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->open(udp::v4());
  r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->connect(peer.local_endpoint());
  const auto client_at = r.socket->local_endpoint();
  r.start();
  // The task is waiting on its socket now: one relayed packet went round.
  r.relay_tx.send(voice(test::filled_key(0xA1), 8, 1));
  ASSERT_TRUE(r.next_voice());

  constexpr std::uint32_t kCount = 2 * kUdpReadBurst + 8;
  constexpr std::uint32_t kUnopened = kUdpReadBurst / 2 + 1;  // inside the first call
  r.hold();
  for (std::uint32_t seq = 1; seq <= kCount; ++seq) {
    // Sealed under a key the client does not have: "user" 9 is nobody it knows.
    if (seq == kUnopened) {
      peer.send_to(asio::buffer(voice(test::filled_key(0xB2), 9, seq)), client_at);
    } else {
      peer.send_to(asio::buffer(voice(test::filled_key(0xA1), 7, seq)), client_at);
    }
  }
  const std::uint64_t wakes_before = r.counts->socket_wakes.load();
  r.release();

  std::vector<std::uint32_t> seqs;
  for (std::uint32_t i = 0; i + 1 < kCount; ++i) {
    auto v = r.next_voice();
    ASSERT_TRUE(v) << "item " << i;
    EXPECT_EQ(v->user_id, 7u);
    seqs.push_back(v->seq);
  }
  std::vector<std::uint32_t> sent;
  for (std::uint32_t seq = 1; seq <= kCount; ++seq)
    if (seq != kUnopened) sent.push_back(seq);
  EXPECT_EQ(seqs, sent);
  EXPECT_FALSE(r.next_voice(100ms));

  ASSERT_TRUE(r.wait_for([&] { return !r.lines->log_copy().empty(); }));
  EXPECT_EQ(r.lines->log_copy().front(),
            "[voice-rx] НЕ РАСШИФРОВАН голос от #9: подошло=" + std::to_string(kUnopened) + " мимо=1 ключ_канала=true "
            "прежний=false эксклюзив=false");
  EXPECT_EQ(r.counts->datagrams.load(), kCount);
  // Three calls at the least (16 + 16 + 8); one more for each time the
  // kernel's delivery split the burst.
  EXPECT_GE(r.counts->reads.load(), 3u);
  EXPECT_LE(r.counts->reads.load(), 5u);
  EXPECT_LE(r.counts->socket_wakes.load() - wakes_before, 3u);
}

// At the mixer's pace: while the mixer plays and the playback's drains
// come, datagrams are read at the drains, not as they land (the socket no
// longer wakes the task), and reach the mixer in order with the kernel's
// arrival time as their receipt. When the mixer wants each packet at once
// a datagram wakes the task again; when the drains stop, the datagrams
// still come through; the task's end gives the drains back to the mixer.
TEST(UdpReceiveLoop, AtTheMixersPaceDatagramsAreReadAtTheDrainsAndKeepTheirArrivalTimes) {
  LoopRig r;
  r.keys->on_channel_media_key(test::filled_key(0xA1), false);
  auto ring = std::make_shared<audio::SampleRing>(4096);
  ring->watch_drain(true);
  ring->set_filler_waits(false);  // the mixer plays
  r.intake = std::make_shared<audio::MixerIntake>(ring);
  udp::socket peer(r.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->open(udp::v4());
  r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.socket->connect(peer.local_endpoint());
  const auto client_at = r.socket->local_endpoint();
  r.start();
  ASSERT_TRUE(r.wait_for([&] { return ring->drains_taken(); }));

  // The playback's requests, every 20 ms while `draining`.
  std::atomic<bool> draining{true};
  std::atomic<bool> stop{false};
  std::thread playback([&] {
    for (int i = 0; i < 1500 && !stop.load(); ++i) {
      if (draining.load()) {
        const std::array<std::int16_t, 4> in{1, 2, 3, 4};
        ring->push(in);
        std::array<std::int16_t, 4> out{};
        (void)ring->try_pop(out);
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      t.join();
    }
  } join{stop, playback};
  ASSERT_TRUE(r.wait_for([&] { return r.counts->drain_wakes.load() >= 3; }));

  const std::uint64_t socket_wakes = r.counts->socket_wakes.load();
  std::vector<std::uint32_t> sent_at;
  for (std::uint32_t seq = 1; seq <= 10; ++seq) {
    sent_at.push_back(audio::now_ms());
    peer.send_to(asio::buffer(voice(test::filled_key(0xA1), 7, seq)), client_at);
    std::this_thread::sleep_for(7ms);
  }
  for (std::uint32_t seq = 1; seq <= 10; ++seq) {
    auto v = r.next_voice();
    ASSERT_TRUE(v) << "seq " << seq;
    EXPECT_EQ(v->seq, seq);
    // Read up to a drain later, received when it landed.
    const auto off = static_cast<std::int32_t>(v->recv_ms - sent_at[seq - 1]);
    EXPECT_GE(off, -1) << "seq " << seq;
    EXPECT_LE(off, 6) << "seq " << seq;
  }
  EXPECT_LE(r.counts->socket_wakes.load() - socket_wakes, 1u) << "the socket woke the task while reading went by the drains";

  // The mixer wants each packet at once: the socket wakes the task again.
  const std::uint64_t drains = r.counts->drain_wakes.load();
  ring->set_filler_waits(true);
  ASSERT_TRUE(r.wait_for([&] { return r.counts->drain_wakes.load() > drains; }));
  const std::uint64_t before_wanted = r.counts->socket_wakes.load();
  peer.send_to(asio::buffer(voice(test::filled_key(0xA1), 7, 11)), client_at);
  auto wanted = r.next_voice();
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->seq, 11u);
  EXPECT_GT(r.counts->socket_wakes.load(), before_wanted);

  // Playing again, then the device stops taking samples: the datagram
  // still comes through.
  ring->set_filler_waits(false);
  const std::uint64_t again = r.counts->drain_wakes.load();
  ASSERT_TRUE(r.wait_for([&] { return r.counts->drain_wakes.load() >= again + 2; }));
  draining.store(false);
  std::this_thread::sleep_for(30ms);
  peer.send_to(asio::buffer(voice(test::filled_key(0xA1), 7, 12)), client_at);
  auto stalled = r.next_voice();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->seq, 12u);

  r.relay_tx.reset();
  ASSERT_TRUE(r.wait_for([&] { return r.ended->load(); }));
  EXPECT_FALSE(ring->drains_taken());
}

// A new login's task may start while the last one's still holds the
// mixer's pace: it reads each datagram as it lands meanwhile, and takes
// the pace over at its next turn after the old task has ended.
TEST(UdpReceiveLoop, ANewTaskTakesTheMixersPaceOnceTheOldOneHasEnded) {
  auto ring = std::make_shared<audio::SampleRing>(4096);
  ring->watch_drain(true);
  ring->set_filler_waits(false);
  auto intake = std::make_shared<audio::MixerIntake>(ring);
  const auto drain = [&] {
    const std::array<std::int16_t, 4> in{1, 2, 3, 4};
    ring->push(in);
    std::array<std::int16_t, 4> out{};
    (void)ring->try_pop(out);
  };
  const auto bound = [](LoopRig& r) {
    r.keys->on_channel_media_key(test::filled_key(0xA1), false);
    r.socket->open(udp::v4());
    r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  };
  LoopRig old_task, new_task;
  bound(old_task);
  bound(new_task);
  old_task.intake = intake;
  new_task.intake = intake;
  old_task.start();
  ASSERT_TRUE(old_task.wait_for([&] { return ring->drains_taken(); }));
  new_task.start();
  // Still the old one's: a drain rings it, not the new one.
  drain();
  ASSERT_TRUE(old_task.wait_for([&] { return old_task.counts->drain_wakes.load() >= 1; }));
  new_task.relay_tx.send(voice(test::filled_key(0xA1), 7, 1));
  ASSERT_TRUE(new_task.next_voice());
  EXPECT_EQ(new_task.counts->drain_wakes.load(), 0u);

  old_task.relay_tx.reset();
  ASSERT_TRUE(old_task.wait_for([&] { return old_task.ended->load(); }));
  // The new task's next turn takes the pace; the drains ring it from then on.
  new_task.relay_tx.send(voice(test::filled_key(0xA1), 7, 2));
  ASSERT_TRUE(new_task.next_voice());
  EXPECT_TRUE(ring->drains_taken());
  drain();
  EXPECT_TRUE(new_task.wait_for([&] { return new_task.counts->drain_wakes.load() >= 1; }));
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
