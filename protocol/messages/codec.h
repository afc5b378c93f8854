#pragma once
// Entry points of the codec: one message in, bytes out, and back. Each decode
// starts a fresh budget of MAX_FRAME and ignores bytes after the message.

#include <tl/expected.hpp>

#include "messages/control_msg.h"
#include "messages/media.h"
#include "messages/proto_error.h"
#include "messages/wire.h"

namespace messages {

tl::expected<Bytes, ProtoError> encode_control_msg(const ControlMsg& msg);
tl::expected<ControlMsg, ProtoError> decode_control_msg(ByteView in);

// The client only ever sends the current form.
tl::expected<Bytes, ProtoError> encode_media_packet(const MediaPacket& pkt);
// Current form first; on failure the older form, converted; when both fail,
// the current form's fault.
tl::expected<MediaPacket, ProtoError> decode_media(ByteView in);
tl::expected<MediaPacket, ProtoError> decode_media_current(ByteView in);
tl::expected<LegacyMediaPacket, ProtoError> decode_media_legacy(ByteView in);
// The older form as the current one: voice records gain send_ms 0.
MediaPacket convert_legacy(LegacyMediaPacket legacy);

// "VXPK" followed by the encoded packet (the probe is the 5 bytes VXPK 00).
tl::expected<Bytes, ProtoError> encode_discovery_probe(const DiscoveryPacket& pkt);
// The bytes after the magic; the caller has checked length and magic.
tl::expected<DiscoveryPacket, ProtoError> decode_discovery_reply(ByteView after_magic);
// Checks the magic, then decodes; nullopt for short datagrams, other magics,
// failures and probes: what the discovery scan keeps.
std::optional<DiscoveryReply> parse_discovery_datagram(ByteView datagram);

// Generic helpers for any wire type (records in tests, tools).
template <class T>
Bytes encode_wire(const T& v) {
  WireWriter w;
  encode_value(w, v);
  return std::move(w).take();
}

template <class T>
tl::expected<T, ProtoError> decode_wire(ByteView in, std::uint64_t* budget_used = nullptr) {
  WireReader r(in);
  T v{};
  bool ok = decode_value(r, v);
  if (budget_used) *budget_used = r.budget_used();
  if (!ok) return tl::unexpected(ProtoError::deserialize(*r.fault()));
  return v;
}

}  // namespace messages
