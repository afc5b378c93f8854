/*
 * Puts a frame's length in front of its payload when sending and checks the range of that length
 * when receiving.
 */
#include "crypto/frame.h"

#include "crypto/crypto_texts.h"

namespace crypto {

tl::expected<std::uint32_t, std::string_view> parse_frame_length(const std::uint8_t (&header)[FRAME_HEADER]) {
  const std::uint32_t n = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 | std::uint32_t{header[2]} << 16 |
                          std::uint32_t{header[3]} << 24;
  if (n == 0 || n > messages::MAX_FRAME) return tl::unexpected(std::string_view(texts::BAD_FRAME_LENGTH));
  return n;
}

void append_frame(messages::Bytes& out, messages::ByteView payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  out.reserve(out.size() + FRAME_HEADER + payload.size());
  // Lowest byte first, as parse_frame_length reads it: a payload of 258 bytes gets the header 02
  // 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace crypto
