#pragma once
// The test server's blocking frame I/O on a socket descriptor: u32
// little-endian length, then the body. Any thread; one reader and one
// writer per descriptor at a time.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace testserver {

using FrameBytes = std::vector<std::uint8_t>;

// One frame, 1..MAX_FRAME bytes; "closed" when the peer ends between frames.
tl::expected<FrameBytes, std::string> read_frame(int fd);
// Length and body in one gathered send, so a small frame is one segment;
// partial sends continue until all is written.
tl::expected<void, std::string> write_frame(int fd, const FrameBytes& body);
// Small control frames leave at once instead of waiting for the peer's
// (delayed) ACK of the previous segment. False when the option was refused.
bool set_no_delay(int fd);

}  // namespace testserver
