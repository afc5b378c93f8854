#pragma once
// UDP media datagrams (the current five-variant form and the older four-variant
// form accepted on receipt) and the LAN discovery packets.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "messages/reflect.h"

namespace messages {

enum class VideoKind : std::uint32_t { Camera = 0, Screen = 1 };
template <>
struct EnumInfo<VideoKind> {
  static constexpr std::string_view name = "VideoKind";
  static constexpr std::array<std::string_view, 2> names{"Camera", "Screen"};
};

enum class VideoCodec : std::uint32_t { Reserved0 = 0, H264 = 1, Hevc = 2 };
template <>
struct EnumInfo<VideoCodec> {
  static constexpr std::string_view name = "VideoCodec";
  static constexpr std::array<std::string_view, 3> names{"Reserved0", "H264", "Hevc"};
};

// 0: the plain UDP hello that ties the sender address to the session.
struct VoiceHello {
  std::uint64_t session_id = 0;
  std::array<std::uint8_t, 16> token{};
  TAL_WIRE(VoiceHello, session_id, token)
};

// 1: one sealed Opus voice frame.
struct VoicePacket {
  std::uint64_t user_id = 0;
  std::uint32_t channel_id = 0;
  std::uint32_t seq = 0;
  Bytes opus;                 // sealed
  std::uint32_t send_ms = 0;  // sender's process clock, never 0 when sent; 0 after legacy conversion
  TAL_WIRE(VoicePacket, user_id, channel_id, seq, opus, send_ms)
};

// 2: one sealed fragment of an encoded video frame.
struct VideoPacket {
  std::uint64_t user_id = 0;
  std::uint32_t channel_id = 0;
  VideoKind kind = VideoKind::Camera;
  VideoCodec codec = VideoCodec::Reserved0;
  bool key = false;
  std::uint8_t rot = 0;
  std::uint32_t frame_seq = 0;
  std::uint16_t frag_index = 0;
  std::uint16_t frag_count = 0;
  Bytes data;  // sealed
  TAL_WIRE(VideoPacket, user_id, channel_id, kind, codec, key, rot, frame_seq, frag_index, frag_count, data)
};

// 3: a frame of shared application sound; the same record as a voice frame.
struct AppAudioPacket : VoicePacket {
  static constexpr std::string_view wire_name = "AppAudioPacket";
};

// 4: the hello once a UDP secret is known, authenticated by its MAC.
struct VoiceHelloV2 {
  std::uint64_t session_id = 0;
  std::uint64_t counter = 0;
  std::array<std::uint8_t, 16> mac{};
  TAL_WIRE(VoiceHelloV2, session_id, counter, mac)
};

using MediaPacket = std::variant<VoiceHello, VoicePacket, VideoPacket, AppAudioPacket, VoiceHelloV2>;

// The older voice record, without `send_ms`.
struct VoicePacketLegacy {
  std::uint64_t user_id = 0;
  std::uint32_t channel_id = 0;
  std::uint32_t seq = 0;
  Bytes opus;
  TAL_WIRE(VoicePacketLegacy, user_id, channel_id, seq, opus)
};
struct AppAudioPacketLegacy : VoicePacketLegacy {
  static constexpr std::string_view wire_name = "AppAudioPacketLegacy";
};

using LegacyMediaPacket = std::variant<VoiceHello, VoicePacketLegacy, VideoPacket, AppAudioPacketLegacy>;

// ---------------------------------------------------------------- discovery

struct DiscoveryProbe {
  TAL_WIRE_UNIT(DiscoveryProbe)
};

struct DiscoveryReply {
  std::string server_name;
  std::uint16_t control_port = 0;
  std::uint16_t voice_port = 0;
  std::uint32_t user_count = 0;
  bool requires_password = false;
  TAL_WIRE(DiscoveryReply, server_name, control_port, voice_port, user_count, requires_password)
};

using DiscoveryPacket = std::variant<DiscoveryProbe, DiscoveryReply>;

template <>
struct VariantNames<DiscoveryPacket> {
  static constexpr std::array<std::string_view, 2> names{"Probe", "Reply"};
};

}  // namespace messages
