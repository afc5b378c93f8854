// Every frame of a GIF as a full-canvas RGBA picture, through giflib's
// record API (the general decoder keeps only the first frame). Frames are
// composed the way viewers play them: each is drawn over what the previous
// one left according to that one's disposal (keep, clear its rectangle to
// transparent, or restore what was under it). Limits are checked before
// anything is allocated: the logical screen's sides, the memory of all
// frames together and their number.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "files/gif_memory.h"
#include "textures/avatar/avatar.h"

namespace avatar {

namespace {

// giflib's disposal value for a frame that names none (0).
constexpr int kNoDisposal = 0;

}  // namespace

std::optional<std::vector<GifFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes) {
  int error = 0;
  const files::GifHandle gif = files::open_gif(bytes, error);
  if (!gif) return std::nullopt;
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return std::nullopt;
  const auto width = static_cast<std::size_t>(gif->SWidth), height = static_cast<std::size_t>(gif->SHeight);
  if (width > kMaxSide || height > kMaxSide) return std::nullopt;
  const std::size_t frame_bytes = width * height * 4;
  if (frame_bytes > kMaxDecodeBytes) return std::nullopt;

  std::vector<GifFrame> frames;
  std::vector<std::uint8_t> canvas(frame_bytes, 0);  // transparent
  GraphicsControlBlock gcb{kNoDisposal, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<GifPixelType> line;

  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) (void)DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      while (ext)
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return std::nullopt;
    if (static_cast<std::uint64_t>(desc.Width) > kMaxSide || static_cast<std::uint64_t>(desc.Height) > kMaxSide)
      return std::nullopt;
    // One more frame must still fit the memory limit with the ones so far,
    // and the count: a tiny canvas could otherwise carry millions of frames.
    if ((frames.size() + 1) * frame_bytes > kMaxDecodeBytes) return std::nullopt;
    if (frames.size() + 1 > kMaxGifFrames) return std::nullopt;
    const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!palette) return std::nullopt;

    const std::vector<std::uint8_t> before = gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas : std::vector<std::uint8_t>{};
    line.assign(static_cast<std::size_t>(desc.Width), 0);
    auto paint_row = [&](int fy) {
      const long y = static_cast<long>(desc.Top) + fy;
      if (y < 0 || y >= static_cast<long>(height)) return;
      for (int fx = 0; fx < desc.Width; ++fx) {
        const long x = static_cast<long>(desc.Left) + fx;
        if (x < 0 || x >= static_cast<long>(width)) continue;
        const int index = line[static_cast<std::size_t>(fx)];
        if (index == gcb.TransparentColor || index >= palette->ColorCount) continue;
        std::uint8_t* px = canvas.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        px[0] = palette->Colors[index].Red;
        px[1] = palette->Colors[index].Green;
        px[2] = palette->Colors[index].Blue;
        px[3] = 255;
      }
    };
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return std::nullopt;
          paint_row(y);
        }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return std::nullopt;
        paint_row(y);
      }
    }

    GifFrame f;
    f.image.width = static_cast<std::uint32_t>(width);
    f.image.height = static_cast<std::uint32_t>(height);
    f.image.layout = files::PixelLayout::Rgba8;
    f.image.pixels = canvas;
    f.delay_ms = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 0)) * 10;  // stored in hundredths
    frames.push_back(std::move(f));

    // What the next frame is drawn over.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (long y = std::max<long>(desc.Top, 0); y < std::min<long>(desc.Top + desc.Height, static_cast<long>(height)); ++y)
        for (long x = std::max<long>(desc.Left, 0); x < std::min<long>(desc.Left + desc.Width, static_cast<long>(width)); ++x)
          std::memset(canvas.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4, 0, 4);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = before;
    }
    gcb = GraphicsControlBlock{kNoDisposal, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

}  // namespace avatar
