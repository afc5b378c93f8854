#pragma once
// PNG encoding of RGB and RGBA pictures through libpng's simplified API
// (default compression, no metadata). Pure; any thread.

#include <cstdint>
#include <vector>

#include <tl/expected.hpp>

#include "files/image_decode.h"

namespace files {

// The picture's own layout is kept: RGB stays three channels, RGBA four.
tl::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Image& image);

}  // namespace files
