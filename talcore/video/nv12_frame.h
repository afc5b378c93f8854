#pragma once
// One decoded picture handed from the decode thread to the GUI thread,
// which uploads it and draws it in the sender's video tile. Plain data.

#include <cstdint>
#include <vector>

namespace video {

struct Nv12Frame {
  std::vector<std::uint8_t> data;  // tight NV12, BT.709 limited range
  std::uint64_t seq = 0;           // the decode thread's picture counter (from 1)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t rotation = 0;  // quarter turns, 0-3

  friend bool operator==(const Nv12Frame&, const Nv12Frame&) = default;
};

}  // namespace video
