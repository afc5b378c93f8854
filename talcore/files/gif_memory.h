#pragma once
// A giflib decoder over bytes in memory, for the GIF readers of the program
// (the single-picture decoder here and the UI's animation frames). Include
// only where giflib is linked.

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <span>

namespace files {

// Closes the decoder and frees its read position.
struct GifCloser {
  void operator()(GifFileType* gif) const;
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// DGifOpen reading from `bytes`, which must outlive the handle. Null when
// giflib refuses the start of the file; `error` then holds giflib's code.
GifHandle open_gif(std::span<const std::uint8_t> bytes, int& error);

}  // namespace files
