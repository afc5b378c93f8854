/*
 * Turns control messages, media packets and discovery packets into bytes and back, mostly by
 * handing them to encode_wire and decode_wire. Media decoding tries the current form first and
 * then the older one, which convert_legacy lifts to the current types. Discovery puts a 4-byte
 * magic in front of the packet and checks it on the way in. The functions share no state, and a
 * failed decode comes back as a value.
 */
#include "messages/codec.h"

#include <cstring>

#include "messages/constants.h"

#include <fmt/format.h>

namespace messages {

// The one instantiation of the message's copy, move, destruction and
// comparison table (control_msg.h declares it extern).
template const ControlMsg::Ops* ControlMsg::ops();

std::string ProtoError::display() const {
  switch (kind_) {
    case Kind::Serialize: return fmt::format("ошибка сериализации: {}", detail_);
    case Kind::Deserialize: return fmt::format("ошибка десериализации: {}", detail_);
    case Kind::FrameTooLarge: return fmt::format("кадр слишком большой: {} байт (макс {})", size_, MAX_FRAME);
  }
  return detail_;
}

tl::expected<Bytes, ProtoError> encode_control_msg(const ControlMsg& msg) {
  // The wire types have no failing encoder case, so no Serialize error arises.
  return encode_wire(msg);
}

tl::expected<ControlMsg, ProtoError> decode_control_msg(ByteView in) { return decode_wire<ControlMsg>(in); }

tl::expected<Bytes, ProtoError> encode_media_packet(const MediaPacket& pkt) { return encode_wire(pkt); }

tl::expected<MediaPacket, ProtoError> decode_media_current(ByteView in) { return decode_wire<MediaPacket>(in); }

tl::expected<LegacyMediaPacket, ProtoError> decode_media_legacy(ByteView in) {
  return decode_wire<LegacyMediaPacket>(in);
}

namespace {
template <class To, class From>
To with_send_ms_zero(From&& v) {
  To out;
  out.user_id = v.user_id;
  out.channel_id = v.channel_id;
  out.seq = v.seq;
  // This move empties v.opus even if a caller passes an lvalue, since From&& binds to both;
  // convert_legacy passes rvalues.
  out.opus = std::move(v.opus);
  out.send_ms = 0;
  return out;
}
}  // namespace

MediaPacket convert_legacy(LegacyMediaPacket legacy) {
  // Alternatives 0 and 2 convert to MediaPacket as they are, while 1 and 3 lack send_ms and are
  // rebuilt. Reordering LegacyMediaPacket means changing this switch.
  switch (legacy.index()) {
    case 0: return std::get<0>(std::move(legacy));
    case 1: return with_send_ms_zero<VoicePacket>(std::get<1>(std::move(legacy)));
    case 2: return std::get<2>(std::move(legacy));
    default: return with_send_ms_zero<AppAudioPacket>(std::get<3>(std::move(legacy)));
  }
}

tl::expected<MediaPacket, ProtoError> decode_media(ByteView in) {
  auto current = decode_media_current(in);
  if (current) return current;
  auto legacy = decode_media_legacy(in);
  if (legacy) return convert_legacy(std::move(*legacy));
  return current;  // the current form's fault
}

tl::expected<Bytes, ProtoError> encode_discovery_probe(const DiscoveryPacket& pkt) {
  WireWriter w;
  for (char c : DISCOVERY_MAGIC) w.write_u8(static_cast<std::uint8_t>(c));
  encode_value(w, pkt);
  return std::move(w).take();
}

tl::expected<DiscoveryPacket, ProtoError> decode_discovery_reply(ByteView after_magic) {
  return decode_wire<DiscoveryPacket>(after_magic);
}

std::optional<DiscoveryReply> parse_discovery_datagram(ByteView datagram) {
  // The size test must come first, or memcmp would read past a short datagram. Exactly 4 bytes
  // pass it and leave an empty packet to decode.
  if (datagram.size() < 4 || std::memcmp(datagram.data(), DISCOVERY_MAGIC, 4) != 0) return std::nullopt;
  auto pkt = decode_discovery_reply(datagram.subspan(4));
  if (!pkt || pkt->index() != 1) return std::nullopt;
  return std::get<DiscoveryReply>(std::move(*pkt));
}

}  // namespace messages
