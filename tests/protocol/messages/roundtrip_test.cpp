// Every variant of ControlMsg, MediaPacket and the older media form survives a
// round trip with every field populated, and no strict prefix of its bytes
// decodes: a message never comes back with fields missing.

#include <gtest/gtest.h>

#include "filler.h"
#include "messages/codec.h"

using namespace messages;

namespace {

// Cuts the message at each length from zero to one byte short of full. Requiring InputEndedEarly,
// and not just a failure, shows that a cut is not mistaken for some other fault. An ASSERT here
// leaves this function, while its caller carries on.
template <class V, class Decode>
void check_prefixes_fail(const Bytes& full, Decode decode) {
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = decode(ByteView(full.data(), n));
    ASSERT_FALSE(r) << "a prefix of " << n << " of " << full.size() << " bytes decoded";
    ASSERT_EQ(r.error().fault_kind(), FaultKind::InputEndedEarly) << n;
  }
}

template <std::size_t I>
void roundtrip_control() {
  SCOPED_TRACE(std::string("tag ") + std::to_string(I) + " " + std::string(CONTROL_MSG_NAMES[I]));
  ControlMsg m;
  // The tag serves as the seed too, so the filled values differ from one variant to the next.
  testfill::fill(m.emplace_index<I>(), static_cast<unsigned>(I));
  Bytes bytes = *encode_control_msg(m);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], I) << "the tag is one byte equal to the index";
  EXPECT_EQ(name_of(m), ControlMsg::alternative_t<I>::wire_name);

  auto back = decode_control_msg(bytes);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->index(), I);
  EXPECT_TRUE(*back == m);

  ControlMsg plain;
  plain.emplace_index<I>();
  Bytes plain_bytes = *encode_control_msg(plain);
  // A message of one byte is a bare tag without fields, so its filled and default forms are equal
  // and there is nothing to tell apart.
  if (bytes.size() > 1) {
    EXPECT_NE(bytes, plain_bytes) << "the filler left the message at its defaults";
    EXPECT_FALSE(*back == plain);
  }
  check_prefixes_fail<ControlMsg>(bytes, [](ByteView in) { return decode_control_msg(in); });
}

// Unfolds into one call per index, since the alternative is a template argument. A failed ASSERT
// ends just that variant's check and the rest still run.
template <std::size_t... I>
void roundtrip_all_control(std::index_sequence<I...>) {
  (roundtrip_control<I>(), ...);
}

}  // namespace

TEST(ControlMsgRoundTrip, EveryVariantWithPopulatedFields) {
  roundtrip_all_control(std::make_index_sequence<CONTROL_MSG_COUNT>{});
}

TEST(MediaPacketRoundTrip, EveryVariantOfBothForms) {
  for (unsigned i = 0; i < std::variant_size_v<MediaPacket>; ++i) {
    SCOPED_TRACE(i);
    MediaPacket p;
    // The filler picks alternative seed % count, so seed i yields index i and the loop visits each
    // alternative once.
    testfill::fill(p, i);
    ASSERT_EQ(p.index(), i);
    Bytes b = *encode_media_packet(p);
    auto back = decode_media(b);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, p);
    // Prefixes go to the current decoder alone: a voice packet cut right before send_ms is a
    // complete packet of the older form, and decode_media would accept it.
    check_prefixes_fail<MediaPacket>(b, [](ByteView in) { return decode_media_current(in); });
  }
  for (unsigned i = 0; i < std::variant_size_v<LegacyMediaPacket>; ++i) {
    SCOPED_TRACE(i);
    LegacyMediaPacket old;
    testfill::fill(old, i);
    ASSERT_EQ(old.index(), i);
    Bytes b = encode_wire(old);
    auto back = decode_media(b);
    ASSERT_TRUE(back) << back.error().display();
    // The decoder hands back a current packet, so the expected value is the old one after
    // conversion, with its index unchanged.
    EXPECT_EQ(*back, convert_legacy(old));
    EXPECT_EQ(back->index(), i);
  }
}
