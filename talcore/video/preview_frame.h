#pragma once
// The broadcaster's own preview: the latest small picture of a running
// camera or screen worker for the GUI thread. The camera leaves packed RGB
// in the slot's `frame`; the screen worker makes R, G, B, A (the texture's
// format) at the size the GUI last drew it, and hands it over through a
// newest-wins channel of one, so the GUI only uploads.
// Thread contract: the mutex is held only to swap a picture; the channel's
// receiver and the drawn size's writes belong to the GUI thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/channel.h"

namespace video {

struct PreviewFrame {
  std::vector<std::uint8_t> rgb;  // packed R, G, B, stride width × 3
  std::uint64_t seq = 0;          // pictures the worker has produced so far
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A screen preview: R, G, B, A bytes, rows width × 4 apart.
struct RgbaPreview {
  std::vector<std::uint8_t> rgba;
  std::uint64_t seq = 0;  // pictures the worker has produced so far
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreviewSlot {
  PreviewSlot() {
    auto [tx, rx] = runtime::make_newest_channel<RgbaPreview>(1);
    rgba_tx = std::move(tx);
    rgba = std::move(rx);
  }
  std::mutex mutex;
  std::optional<PreviewFrame> frame;  // empty until the first picture (the camera's)
  // The screen worker's previews: it sends, the GUI takes the newest.
  runtime::Sender<RgbaPreview> rgba_tx;
  runtime::Receiver<RgbaPreview> rgba;
  // The box the GUI drew the preview into in its last frame, in pixels (0:
  // not drawn); the screen worker sizes the next preview to it.
  std::atomic<std::uint32_t> drawn_width{0}, drawn_height{0};
  // Why the worker gave up by itself (the device's own words, for the
  // user); written before its thread ends, so it is complete once the
  // handle's stop has joined.
  std::optional<std::string> failure;
};

}  // namespace video
