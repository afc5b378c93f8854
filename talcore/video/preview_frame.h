#pragma once
// The broadcaster's own preview: the latest small RGB picture of a running
// camera or screen worker, in a slot that the worker fills and the GUI
// thread reads. Thread contract: the mutex is held only to swap a picture.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace video {

struct PreviewFrame {
  std::vector<std::uint8_t> rgb;  // packed R, G, B, stride width × 3
  std::uint64_t seq = 0;          // pictures the worker has produced so far
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreviewSlot {
  std::mutex mutex;
  std::optional<PreviewFrame> frame;  // empty until the first picture
  // Why the worker gave up by itself (the device's own words, for the
  // user); written before its thread ends, so it is complete once the
  // handle's stop has joined.
  std::optional<std::string> failure;
};

}  // namespace video
