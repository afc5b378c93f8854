#pragma once
// One decoded picture handed from the decode thread to the GUI thread,
// which uploads it and draws it in the sender's video tile: tight NV12
// bytes, or the decoder's own frame held (no copy between the decoder and
// the upload). Read the pixels through planes().

#include <cstdint>
#include <vector>

#include "video_codec.h"

namespace video {

struct Nv12Frame {
  std::vector<std::uint8_t> data;  // tight NV12, BT.709 limited range (or empty: see `held`)
  std::uint64_t seq = 0;           // the decode thread's picture counter (from 1)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t rotation = 0;  // quarter turns, 0-3
  platform::HeldFrame held;   // the decoder's frame, in place of `data` (then empty)

  platform::HeldFrame planes() const { return platform::picture_planes(data, held, width, height); }
  std::vector<std::uint8_t> tight() const { return platform::tight_nv12(data, held, width, height); }

  // Equal when the same picture (counter, size, turn) shows the same pixels.
  friend bool operator==(const Nv12Frame& a, const Nv12Frame& b) {
    return a.seq == b.seq && a.width == b.width && a.height == b.height && a.rotation == b.rotation &&
           platform::same_pixels(a.data, a.held, b.data, b.held, a.width, a.height);
  }
};

}  // namespace video
