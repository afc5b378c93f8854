#pragma once
// Picture scaling with a triangle (bilinear) or Lanczos3 filter whose
// support widens with the reduction, so a large photo averages all its
// pixels instead of sampling a few. Pure; any thread.

#include <cstdint>
#include <utility>

#include "files/image_decode.h"

namespace files {

// The size that fits a box × box square keeping the proportions: unchanged
// when both sides equal the box; else each side × min(box / w, box / h),
// rounded half away from zero, at least 1. May enlarge.
std::pair<std::uint32_t, std::uint32_t> fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Any layout in, same layout out; each channel filtered on its own.
Image resize_triangle(const Image& source, std::uint32_t width, std::uint32_t height);
// Sharper, for pictures people look at (avatars, sent photos): windowed
// sinc over three lobes; overshoot at hard edges is clipped to 0..255.
Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height);

// The picture with its alpha channel dropped (not blended); RGB unchanged.
Image to_rgb(Image image);

}  // namespace files
