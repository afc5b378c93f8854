#pragma once
// The frame file of --send-video: per frame a u32 length (little-endian),
// a u8 key flag (0/1), a u8 codec (VideoCodec: 1 H.264, 2 HEVC) and that
// many bytes. Read whole before the session starts; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "net/commands/net_command.h"

namespace talcli {

inline constexpr std::uint32_t kMaxVideoFrameBytes = 4u << 20;  // one frame, as the sender caps it
inline constexpr std::size_t kMaxVideoFileBytes = 256u << 20;

// The frames of the file, as the capture workers hand them over (camera
// kind, no rotation). Refuses a missing or oversized file, a cut record,
// a frame above kMaxVideoFrameBytes, an empty frame, a key flag other than
// 0/1 and a codec other than 1/2; the error is the Russian text.
tl::expected<std::vector<net::EncodedVideoFrame>, std::string> read_video_file(const std::string& path);

// One record of the same format (for --video-out: the received frames).
std::vector<std::uint8_t> video_record(bool key, std::uint8_t codec, const std::vector<std::uint8_t>& data);

}  // namespace talcli
