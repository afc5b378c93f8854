#pragma once
// Pictures from outside as avatars: the one guarded decoding entry, the
// kind sniffed from the bytes and the name, the frames of a GIF, and a
// user's picture as (possibly animated) textures. Decoding runs on any
// thread; AnimatedAvatar's textures are made and read on the GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "files/image_decode.h"
#include "uictx/texture.h"

namespace avatar {

// The one decoding entry for pictures from outside: format from the
// content; refused above 16,000 pixels on either side or when the RGBA
// buffer would need more than 256 MiB. Always 8-bit RGBA out.
inline constexpr std::uint32_t kMaxSide = 16'000;
inline constexpr std::uint64_t kMaxDecodeBytes = 268'435'456;
std::optional<files::Image> decode_image(std::span<const std::uint8_t> bytes);

// A picture file made to fit `budget` bytes: the input itself when it
// already fits (nothing decoded, an animation stays animated); else decoded,
// fitted within side × side with Lanczos3 and tried as PNG, then as JPEG
// quality 75, then as JPEG of the picture fitted within side / 2 (triangle
// filter; a smaller picture is enlarged to it). Nothing when none fits or
// the picture does not decode. Synchronous; any thread.
inline constexpr int kJpegQuality = 75;
std::optional<std::vector<std::uint8_t>> compress_to_limit(std::vector<std::uint8_t> bytes, std::uint32_t side,
                                                           std::uint64_t budget);
// The last try's picture: fitted within (side / 2) × (side / 2) with the
// triangle filter, enlarged when smaller.
files::Image fit_to_half_side(const files::Image& picture, std::uint32_t side);

// The kind stored beside avatar bytes and sent with a profile photo: from
// the first bytes and the ending of the (fully lower-cased) name; a GIF
// signature or name wins over everything, content beats the name only
// within the same rank.
enum class ImageKind : std::uint8_t { Png = 0, Jpeg = 1, Gif = 2, Other = 3 };
ImageKind sniff_kind(std::span<const std::uint8_t> bytes, std::string_view file_name);

// Every frame of a GIF composed onto its logical screen (RGBA), with the
// delay it stores; nothing for a broken file, a screen above 16,000 pixels,
// frames that together need more than 256 MiB or more than 1,000 frames
// (a peer's file must not cost a thousand textures).
inline constexpr std::size_t kMaxGifFrames = 1'000;
struct GifFrame {
  files::Image image;
  std::uint32_t delay_ms = 0;
};
std::optional<std::vector<GifFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes);

// A user's picture as textures: one frame for a still, one per frame of an
// animated picture, with delays in seconds; total 0 for a still.
struct AnimatedAvatar {
  struct Frame {
    uictx::TextureHandle texture;
    float delay = 0;  // seconds
  };
  std::vector<Frame> frames;  // never empty once built
  std::uint32_t version = 0;
  float total = 0;
  // The frame whose slot holds t modulo the total; the first frame for a
  // still, a non-positive total or a walk that finds none (rounding).
  std::size_t frame_index_at(double t) const;
  uictx::TextureHandle frame_at(double t) const;
};

}  // namespace avatar
