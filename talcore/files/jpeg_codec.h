#pragma once
// Baseline JPEG encoding of RGB pictures through libjpeg-turbo, with the
// error manager that returns an error instead of ending the process. Used
// for upload previews; any thread.

#include <cstdint>
#include <vector>

#include <tl/expected.hpp>

#include "files/image_decode.h"

namespace files {

// `image` must be Rgb8; quality 1..100. Baseline (sequential DCT, SOF0),
// standard Huffman tables, no metadata.
tl::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg_baseline(const Image& image, int quality);

}  // namespace files
