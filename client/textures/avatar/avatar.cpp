/*
 * Guards still-picture decoding with one pair of limits, tells a picture's kind from its first
 * bytes or its name, and finds the frame of an animation due at a given time. The decoder and the
 * sniffer keep no state; the frame lookup only reads the delays and total already stored in the
 * struct.
 */
#include "textures/avatar/avatar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace avatar {

namespace {
// 4 bytes a pixel: the RGBA buffer is what the limit bounds.
const files::ImageLimits kAvatarLimits{.max_side = kMaxSide, .max_pixels = kMaxDecodeBytes / 4};
}  // namespace

std::optional<files::Image> decode_image(std::span<const std::uint8_t> bytes) {
  auto image = files::decode_image(bytes, files::PixelLayout::Rgba8, kAvatarLimits);
  if (!image) return std::nullopt;
  return std::move(*image);
}

ImageKind sniff_kind(std::span<const std::uint8_t> b, std::string_view file_name) {
  std::string name;
  icu::UnicodeString::fromUTF8(icu::StringPiece(file_name.data(), static_cast<std::int32_t>(file_name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(name);
  // The length test comes first, so input shorter than the signature is never read past its end.
  auto head = [&](std::initializer_list<std::uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (head({'G', 'I', 'F'}) || name.ends_with(".gif")) return ImageKind::Gif;
  if (head({0x89, 0x50, 0x4E, 0x47}) || name.ends_with(".png")) return ImageKind::Png;
  if (head({0xFF, 0xD8}) || name.ends_with(".jpg") || name.ends_with(".jpeg")) return ImageKind::Jpeg;
  return ImageKind::Other;
}

std::size_t AnimatedAvatar::frame_index_at(double t) const {
  // The negated test catches a NaN total too; a zero one would make fmod give NaN.
  if (frames.size() <= 1 || !(total > 0)) return 0;
  float r = std::fmod(static_cast<float>(t), total);
  if (r < 0) r += total;  // a time before the start still lands in the cycle
  // Delays 0.1, 0.2, 0.1 and t = 0.95 leave r = 0.15; frame 0 takes off 0.1, and frame 1 holds the
  // remaining 0.05.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].delay > r) return i;
    r -= frames[i].delay;
  }
  return 0;
}

uictx::TextureHandle AnimatedAvatar::frame_at(double t) const {
  if (frames.empty()) return {};
  return frames[frame_index_at(t)].texture;
}

}  // namespace avatar
