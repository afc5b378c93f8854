// Against an independent peer: media_peer.py (/usr/bin/python3 with
// python3-cryptography) builds its own datagrams, nonces and seals, and
// sends them over loopback UDP to our connected socket and as relayed
// control messages; in the other direction it opens our video datagrams
// with its own decoder. The test starts the peer itself, bounds every wait
// and stops the process by its PID.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/child_process.h"
#include "messages/codec.h"
#include "net/media/video_frag.h"
#include "talcore/support/scratch.h"
#include "udp_loop_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using test::LoopRig;

// Each byte is seed * 37 + i * 11 cut to 8 bits, so seed 1 gives 37, 48, 59 and so on. Different
// small seeds differ in every byte, so a mix-up of keys cannot pass unnoticed.
crypto::Bytes32 key_from(std::uint8_t seed) {
  crypto::Bytes32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
  return k;
}

// High half of the byte first, in lower case. The case matters because the second test compares
// this text directly with what the peer prints.
std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Takes two digits at a time; a lone last digit is ignored and empty text gives no bytes. A pair
// such as "zz" makes std::stoi throw.
std::vector<std::uint8_t> unhex(std::string_view s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

// The multipliers used here are odd, so the bytes repeat only after 256. With 1100-byte pieces (76
// more than a multiple of 256), pieces joined in the wrong order would show.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned mul, unsigned add) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * mul + add) & 0xFF);
  return v;
}

// The payload is readable text, which also names the packet in a failure trace.
struct Voice {
  std::uint64_t user;
  std::uint32_t seq;
  std::uint32_t send_ms;
  bool shared;
  std::string opus;
};

// Takes the next voice item whatever it is, so the calls must follow the order of arrival. A
// missing item ends only this helper; the test goes on to its next check.
void expect_voice(LoopRig& r, const Voice& want) {
  SCOPED_TRACE(want.opus);
  auto v = r.next_voice(10s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->user_id, want.user);
  EXPECT_EQ(v->seq, want.seq);
  EXPECT_EQ(v->send_ms, want.send_ms);
  EXPECT_EQ(v->shared, want.shared);
  EXPECT_EQ(v->opus, text(want.opus));
}

// The predicate itself takes the frame out of the queue and keeps it in f, so no second receive is
// needed after the wait. When the limit passes, the result is empty.
std::optional<ReceivedVideoFrame> next_frame(LoopRig& r, std::chrono::milliseconds limit = 10s) {
  std::optional<ReceivedVideoFrame> f;
  r.wait_for([&] { return (f = r.video_rx.try_recv().value).has_value(); }, limit);
  return f;
}

// Runs in two phases: the UDP datagrams are checked while the channel is not exclusive, and the
// relayed messages are kept back until it is.
TEST(MediaInterop, PythonSealedMediaOverUdpAndTheRelayReachMixerAndDecoderInOrder) {
  const auto S = key_from(1), A = key_from(2), B = key_from(3);
  LoopRig r;
  // The login must come first, since it marks all the key slots absent. A then goes before B, so
  // that B's arrival moves A into the previous slot.
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, false);
  r.keys->on_channel_media_key(B, false);  // slots: B, then A; the session key not tried
  r.socket->open(udp::v4());
  r.socket->bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  r.start();

  e2e::ChildProcess peer({"/usr/bin/python3", TAL_MEDIA_PEER, "send", "--session", hex(S), "--old", hex(A), "--new", hex(B),
                          "--timeout", "20"});
  ASSERT_TRUE(peer.started());
  auto port_line = peer.wait_for("port ", 15s);
  ASSERT_TRUE(port_line) << "peer said nothing; lines: " << peer.lines().size();
  // Skips the five characters of "port ", so "port 40123" gives 40123.
  const auto port = static_cast<std::uint16_t>(std::stoi(port_line->substr(5)));
  // The peer answers wherever "go" came from: our receiving socket.
  const std::uint8_t go = 0;
  // Connect comes before send because this send names no destination. Both run on the loop, which
  // is already using the socket.
  r.on_loop([&] {
    r.socket->connect(udp::endpoint(asio::ip::address_v4::loopback(), port));
    r.socket->send(asio::buffer(&go, 1));
  });

  // Reads up to "done", keeping the hex after "relay " in the order printed; the checks after the
  // exclusive switch depend on that order.
  std::vector<std::string> relay;
  for (;;) {
    auto line = peer.read_line(15s);
    ASSERT_TRUE(line) << "peer ended early";
    ASSERT_FALSE(line->starts_with("error")) << *line;
    if (*line == "done") break;
    if (line->starts_with("relay ")) relay.push_back(line->substr(6));
  }
  ASSERT_EQ(relay.size(), 3u);

  // Over UDP: channel key, previous key, the older form, shared sound.
  expect_voice(r, {4'294'967'298ull, 5, 777, false, "voice-B"});
  expect_voice(r, {7, 6, 778, false, "voice-A"});
  expect_voice(r, {8, 9, 0, false, "legacy-B"});
  expect_voice(r, {(1ull << 32) | 9, 1, 780, true, "app-B"});
  // Frame 1 was held open while frame 2 completed: still 1, then 2.
  auto f1 = next_frame(r);
  auto f2 = next_frame(r);
  ASSERT_TRUE(f1 && f2);
  EXPECT_EQ(f1->frame_seq, 1u);
  EXPECT_EQ(f1->user_id, 11u);
  EXPECT_EQ(f1->kind, 1);
  EXPECT_EQ(f1->codec, 1);
  EXPECT_TRUE(f1->key);
  EXPECT_EQ(f1->rot, 3);
  EXPECT_EQ(f1->data, pattern(2500, 7, 0));
  EXPECT_EQ(f2->frame_seq, 2u);
  EXPECT_FALSE(f2->key);
  EXPECT_EQ(f2->codec, 2);
  EXPECT_EQ(f2->data, pattern(1500, 11, 3));
  // The session-key voice was not tried while the channel is not exclusive.
  ASSERT_TRUE(r.wait_for([&] { return !r.lines->log_copy().empty(); }));
  // The counts are those at the moment of the first refusal: voice-B and voice-A had opened, and
  // legacy-B came later. Shared sound has its own counter.
  EXPECT_EQ(r.lines->log_copy()[0],
            "[voice-rx] НЕ РАСШИФРОВАН голос от #7: подошло=2 мимо=1 ключ_канала=true прежний=true эксклюзив=false");

  // The channel turns exclusive (same key again: the previous slot stays).
  r.keys->on_channel_media_key(B, true);
  // Sent only after the switch, because the session key is tried only while the channel is
  // exclusive.
  for (const auto& h : relay) {
    auto msg = messages::decode_control_msg(unhex(h));
    ASSERT_TRUE(msg);
    const auto* m = msg->get_if<messages::MediaOverTcp>();
    ASSERT_NE(m, nullptr);
    r.relay_tx.send(m->data);
  }
  expect_voice(r, {7, 8, 781, false, "voice-S2"});
  auto f5 = next_frame(r);
  ASSERT_TRUE(f5);
  EXPECT_EQ(f5->user_id, 12u);
  EXPECT_EQ(f5->frame_seq, 5u);
  EXPECT_EQ(f5->data, text("one-piece frame"));
  expect_voice(r, {7, 9, 782, false, "voice-A2"});
  // The three relayed messages must give two voices and one frame and nothing more; the short wait
  // leaves time for an extra one to appear.
  EXPECT_FALSE(r.next_voice(100ms));
  EXPECT_FALSE(r.video_rx.try_recv());
  EXPECT_EQ(peer.wait_exit(10s), 0);
}

// Our packet builder writes the datagrams to a file, and the peer's decoder must give back the
// same frames with their header fields.
TEST(MediaInterop, PythonOpensAndReassemblesOurVideoDatagrams) {
  const auto K = key_from(9);
  // The low half is 0x21, yet the peer must report the full 64-bit id, which travels in the packet
  // beside the sealed data.
  const std::uint64_t me = 0x1'0000'0021ull;  // the nonce takes the low half
  struct Sent {
    std::vector<std::uint8_t> data;
    bool key;
    std::uint8_t peer_loss;
  };
  // The sizes sit around the 1100-byte piece: 2201 is two pieces and one byte, so 3; 1100 fills
  // exactly 1; 5000 is four pieces and 600 bytes, so 5.
  const std::vector<Sent> frames = {{pattern(2201, 13, 1), true, 3}, {pattern(1100, 5, 2), false, 0}, {pattern(5000, 3, 9), false, 7}};
  tal_test::ScratchDir dir;
  const auto file = dir.path() / "packets.hex";
  std::size_t datagrams = 0;
  {
    // The inner block closes the stream, which flushes the file before the peer is started to read
    // it.
    std::ofstream out(file);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      QueuedVideoFrame q;
      q.data = frames[i].data;
      q.frame_seq = static_cast<std::uint32_t>(100 + i);
      q.channel_id = 6;
      q.kind = 1;
      q.key = frames[i].key;
      q.codec = 2;
      q.rot = 1;
      const VideoSendBatch b = build_video_packets(q, me, K, frames[i].peer_loss, false);
      for (const auto& p : b.packets) out << hex(p) << "\n";
      datagrams += b.packets.size();
    }
  }
  EXPECT_EQ(datagrams, 6u + 1u + 5u);  // the key frame twice: 3 + 3

  e2e::ChildProcess peer({"/usr/bin/python3", TAL_MEDIA_PEER, "open", "--key", hex(K), "--file", file.string()});
  ASSERT_TRUE(peer.started());
  std::vector<std::string> got;
  for (;;) {
    auto line = peer.read_line(15s);
    ASSERT_TRUE(line) << "peer ended early";
    ASSERT_FALSE(line->starts_with("error")) << *line;
    if (*line == "done") break;
    got.push_back(*line);
  }
  // The key frame went out twice but must be reported once, so three frames come back, not four.
  ASSERT_EQ(got.size(), frames.size());
  // Pieces per frame, not datagrams sent: the repeated key frame still counts 3, although 6
  // datagrams carried it.
  const std::size_t counts[] = {3, 1, 5};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::istringstream in(got[i]);
    std::string word, data;
    std::uint64_t seq, user, channel, kind, codec, key, rot, count;
    in >> word >> seq >> user >> channel >> kind >> codec >> key >> rot >> count >> data;
    EXPECT_EQ(word, "frame");
    EXPECT_EQ(seq, 100 + i);
    EXPECT_EQ(user, me);
    EXPECT_EQ(channel, 6u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(codec, 2u);
    EXPECT_EQ(key, frames[i].key ? 1u : 0u);
    EXPECT_EQ(rot, 1u);
    EXPECT_EQ(count, counts[i]);
    EXPECT_EQ(data, hex(frames[i].data)) << "frame " << seq;
  }
  EXPECT_EQ(peer.wait_exit(10s), 0);
}

}  // namespace
}  // namespace net
