// Media datagrams: the current form, the older form and the fallback between
// them; LAN discovery framing.

#include <gtest/gtest.h>

#include "hex.h"
#include "messages/codec.h"

using namespace messages;
using testhex::from_hex;
using testhex::to_hex;

namespace {
// Writes a voice datagram field by field, so that the form without send_ms can be built too. Index
// 1 without it gives 01 2A 07 FB 2C 01 03 DE AD BE: the 300 needs a marker and two bytes, and the
// opus data carries its length first.
Bytes voice_bytes(std::uint32_t index, bool with_send_ms) {
  WireWriter w;
  w.write_enum_index(index);
  w.write_u64(42);      // user_id
  w.write_u32(7);       // channel_id
  w.write_u32(300);     // seq
  w.write_bytes(Bytes{0xDE, 0xAD, 0xBE});
  if (with_send_ms) w.write_u32(123'456);
  return std::move(w).take();
}
}  // namespace

TEST(MediaPacket, CurrentVoiceKeepsSendMsLegacyGetsZero) {
  // Indexes 1 and 3 are the two voice alternatives, and both must show the same fallback.
  for (std::uint32_t index : {1u, 3u}) {
    SCOPED_TRACE(index);
    auto cur = decode_media(voice_bytes(index, true));
    ASSERT_TRUE(cur) << cur.error().display();
    EXPECT_EQ(cur->index(), index);
    auto leg = decode_media(voice_bytes(index, false));
    ASSERT_TRUE(leg) << leg.error().display();
    EXPECT_EQ(leg->index(), index);
    // Views either voice alternative as a VoicePacket, so the field checks are written once. It
    // returns a reference into the packet, which must outlive it.
    auto fields = [](const MediaPacket& p) -> const VoicePacket& {
      return p.index() == 1 ? static_cast<const VoicePacket&>(std::get<1>(p))
                            : static_cast<const VoicePacket&>(std::get<3>(p));
    };
    EXPECT_EQ(fields(*cur).send_ms, 123'456u);
    EXPECT_EQ(fields(*leg).send_ms, 0u);
    EXPECT_EQ(fields(*leg).seq, 300u);
    EXPECT_EQ(fields(*leg).user_id, 42u);
    EXPECT_EQ(fields(*leg).opus, (Bytes{0xDE, 0xAD, 0xBE}));
    // The older form alone does not know index 4, and the current decoder
    // refuses the short form.
    EXPECT_FALSE(decode_media_current(voice_bytes(index, false)));
    EXPECT_TRUE(decode_media_legacy(voice_bytes(index, false)));
  }
}

TEST(MediaPacket, LegacyVoiceWithOneExtraByteReadsAsCurrent) {
  Bytes b = voice_bytes(1, false);
  // The added byte lands where send_ms would start and is a whole one-byte varint, so the current
  // form decodes in full with 9 and the fallback is not used. Length alone tells the two voice
  // forms apart.
  b.push_back(0x09);
  auto p = decode_media(b);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<VoicePacket>(*p).send_ms, 9u);
}

TEST(MediaPacket, HelloV2CutShortReportsTheCurrentFormsFault) {
  Bytes full = *encode_media_packet(VoiceHelloV2{300, 7, {}});
  // Three bytes short, the message fails in both forms, which leaves decode_media with two faults
  // to choose from. It must report the one from the current form.
  Bytes cut(full.begin(), full.end() - 3);
  auto both = decode_media(cut);
  ASSERT_FALSE(both);
  auto current = decode_media_current(cut);
  ASSERT_FALSE(current);
  EXPECT_EQ(both.error(), current.error());
  EXPECT_EQ(both.error().fault_kind(), FaultKind::InputEndedEarly);
  // The older form has no index 4 at all: its fault differs, and is dropped.
  auto legacy = decode_media_legacy(cut);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().fault_kind(), FaultKind::VariantOutOfRange);
}

TEST(MediaPacket, VideoFieldRefusalsHoldInBothForms) {
  // The ids 42 and 7 take one byte each on the wire, which keeps kind, codec and key at offsets 3,
  // 4 and 5. An id above 250 would need a marker and shift the offsets in the table below.
  VideoPacket v{42, 7, VideoKind::Screen, VideoCodec::Hevc, true, 90, 11, 2, 5, Bytes{1, 2, 3}};
  Bytes good = *encode_media_packet(v);
  // 02 | 2A | 07 | kind | codec | key | ...
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t byte;
    FaultKind kind;
  } cases[] = {
      {"key 02", 5, 0x02, FaultKind::BadBoolByte},
      {"kind 2", 3, 0x02, FaultKind::VariantOutOfRange},
      {"codec 3", 4, 0x03, FaultKind::VariantOutOfRange},
  };
  auto back = decode_media(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<VideoPacket>(*back), v);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    b[c.at] = c.byte;
    // The older form must refuse the same byte, or the fallback would let through a packet that
    // the current form had rejected.
    EXPECT_FALSE(decode_media_legacy(b));
    auto r = decode_media(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fault_kind(), c.kind);
  }
}

TEST(MediaPacket, IndexBeyondTheFormsIsRefused) {
  EXPECT_FALSE(decode_media(from_hex("05 00")));
  EXPECT_EQ(decode_media_current(from_hex("05")).error().fault_kind(), FaultKind::VariantOutOfRange);
  // 04 is a current index only.
  EXPECT_EQ(decode_media_legacy(from_hex("04")).error().fault_kind(), FaultKind::VariantOutOfRange);
}

TEST(Discovery, DatagramParsingKeepsRepliesOnly) {
  // Index 01, then the text "abc" with its length, 7001 as FB 59 1B (0x1B59), 7002 as FB 5A 1B,
  // then 3 and a false flag. The four magic bytes go in front of this.
  Bytes reply_tail = from_hex("01 03 61 62 63 FB 59 1B FB 5A 1B 03 00");
  Bytes reply = from_hex("56 58 50 4B");
  reply.insert(reply.end(), reply_tail.begin(), reply_tail.end());
  struct Case {
    const char* name;
    Bytes datagram;
    bool kept;
  } cases[] = {
      {"reply", reply, true},
      {"probe", from_hex("56 58 50 4B 00"), false},
      {"short", from_hex("56 58 50"), false},
      {"other magic", from_hex("56 58 50 4C 01 00 00 00 00 00"), false},
      {"index 2", from_hex("56 58 50 4B 02"), false},
      {"cut reply", Bytes(reply.begin(), reply.end() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_discovery_datagram(c.datagram);
    EXPECT_EQ(r.has_value(), c.kept);
    if (r) {
      EXPECT_EQ(*r, (DiscoveryReply{"abc", 7001, 7002, 3, false}));
    }
  }
  // The loop above sees just that a datagram was dropped. Decoding the part after the magic
  // directly shows why index 2 is refused.
  auto two = decode_discovery_reply(from_hex("02"));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().fault_kind(), FaultKind::VariantOutOfRange);
}
