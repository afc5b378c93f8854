// GIF through giflib's record API: only the first frame is decoded, onto a
// canvas of the logical screen size (checked before anything is allocated).
// giflib reports errors as return codes.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "files/gif_memory.h"
#include "files/image_decode.h"

namespace files::detail {

namespace {

ImageError gif_error(int code) { return broken(std::string("giflib: ") + (GifErrorString(code) ? GifErrorString(code) : "?")); }

}  // namespace

// Walks the record stream up to the first image descriptor, noting the transparent index from
// graphics control extensions on the way, then paints that frame and returns without reading later
// records. A failed giflib call while reading lines ends the decode with an error, so a frame cut
// short gives no partial picture.
tl::expected<Image, ImageError> decode_gif(std::span<const std::uint8_t> input, PixelLayout layout,
                                           const ImageLimits& limits) {
  int error = 0;
  const files::GifHandle gif = files::open_gif(input, error);
  if (!gif) return tl::unexpected(gif_error(error));
  // Negative sizes become 0 before the cast, since -1 as a 64-bit unsigned value would be
  // enormous.
  if (auto refusal = check_dimensions(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                                      static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), limits))
    return tl::unexpected(*refusal);

  const std::size_t width = static_cast<std::size_t>(gif->SWidth);
  const std::size_t height = static_cast<std::size_t>(gif->SHeight);
  // Without a control extension this stays outside the range of pixel indices (0..255), so no
  // index is skipped when painting.
  int transparent = NO_TRANSPARENT_COLOR;

  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return tl::unexpected(broken("GIF: нет ни одного кадра"));

    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
      // ext[0] is the length of the sub-block and its data starts at ext[1]; a graphics control
      // block carries 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until giflib returns null, or the next
      // DGifGetRecordType would start in the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return tl::unexpected(broken("GIF: пустой кадр"));
    // A frame may reach past the screen; it is clipped, but its own size is
    // bounded too, since its lines are decoded whole.
    if (auto refusal = check_dimensions(static_cast<std::uint64_t>(desc.Width),
                                        static_cast<std::uint64_t>(desc.Height), limits))
      return tl::unexpected(*refusal);
    // The frame's own colour map wins over the screen's. Either one belongs to the gif handle, so
    // it must not outlive it.
    const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!palette) return tl::unexpected(broken("GIF: нет палитры"));

    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.layout = layout;
    const std::size_t channels = image.channels();
    image.pixels.assign(width * height * channels, 0);  // black, and transparent for RGBA

    // Sized by the frame, not the canvas: giflib writes desc.Width indices even when part of the
    // row is clipped.
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto paint_row = [&](int frame_y) {
      const long y = static_cast<long>(desc.Top) + frame_y;
      if (y < 0 || y >= static_cast<long>(height)) return;
      for (int fx = 0; fx < desc.Width; ++fx) {
        // Signed arithmetic keeps the clipping correct on both sides. With a canvas 10 wide, Left
        // 8 and a frame 4 wide, fx 0 and 1 land in columns 8 and 9, and fx 2 and 3 are dropped.
        const long x = static_cast<long>(desc.Left) + fx;
        if (x < 0 || x >= static_cast<long>(width)) continue;
        const int index = line[static_cast<std::size_t>(fx)];
        if (index == transparent) continue;
        std::uint8_t* px = image.pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * channels;
        // An index beyond the palette keeps the black fill but still becomes opaque in RGBA.
        if (index < palette->ColorCount) {
          px[0] = palette->Colors[index].Red;
          px[1] = palette->Colors[index].Green;
          px[2] = palette->Colors[index].Blue;
        }
        if (channels == 4) px[3] = 255;
      }
    };

    // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9, so the row number comes from the tables and not from the order of
    // reading.
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
          paint_row(y);
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return tl::unexpected(gif_error(gif->Error));
        paint_row(y);
      }
    }
    return image;
  }
}

}  // namespace files::detail
