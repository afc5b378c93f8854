#pragma once
// FrameGate: whether a window's finished frame has to reach the renderer.
// A frame whose draw data (every command list's vertices, indices and
// commands with their textures and clip rects, the display size and scale)
// and whose texture generation equal those of the frame last presented is
// neither rendered nor swapped: the window still shows it. The window forces
// the next frame through after an expose or a resize (the buffer's content
// may be lost) and on its first frame. GUI thread only.

#include <cstdint>
#include <optional>
#include <span>

struct ImDrawData;

namespace uictx {

// A 64-bit XXH3 of the frame's draw data and of `extra`: the bytes of what
// else the picture depends on (texture generation, clear colour,
// framebuffer size). None when a command carries a user callback, whose
// drawing no hash sees.
std::optional<std::uint64_t> draw_data_hash(const ImDrawData& data, std::span<const std::uint8_t> extra);

class FrameGate {
 public:
  // True when the frame of `hash` must be rendered and presented (then it is
  // the one the window shows); false when the window shows it already.
  bool admit(std::optional<std::uint64_t> hash);
  // The window's picture may be gone: the next frame is rendered.
  void invalidate() { shown_.reset(); }

  std::uint64_t rendered() const { return rendered_; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  std::optional<std::uint64_t> shown_;
  std::uint64_t rendered_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace uictx
