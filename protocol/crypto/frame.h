#pragma once
// Control-channel frames: a u32 little-endian length, then that many bytes
// (a handshake message or a sealed blob). The connection's reader and writer
// tasks use these; a refused length ends the connection.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messages/wire.h"  // MAX_FRAME, Bytes, ByteView

namespace crypto {

inline constexpr std::size_t FRAME_HEADER = 4;

// The length field of a received frame, accepted from 1 to MAX_FRAME;
// otherwise the text "некорректная длина кадра".
tl::expected<std::uint32_t, std::string_view> parse_frame_length(const std::uint8_t (&header)[FRAME_HEADER]);

// The sending side writes whatever length it has and applies no bound.
void append_frame(messages::Bytes& out, messages::ByteView payload);

}  // namespace crypto
