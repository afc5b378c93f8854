#pragma once
// Independent codecs for the video tests: OpenH264 (an encoder and a
// decoder nobody here wrote), libde265 (an HEVC decoder) and the x265
// command line. Pictures come back as tight NV12 like ours. Test thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video_codec.h"

namespace oracle {

using Picture = platform::DecodedPicture;

// Test content: a moving pattern with a little pseudo-random texture, so
// the encoders have real work (NV12, w × h × 3 / 2 bytes).
std::vector<std::uint8_t> test_picture(std::uint32_t w, std::uint32_t h, std::uint32_t n);

// The n a decoded test picture was made from (its marker block), -1 when
// it has none.
int picture_number(const Picture& p);

// OpenH264's encoder over `frames` test pictures: one access unit each
// (skipped frames give none).
std::vector<std::vector<std::uint8_t>> openh264_encode(std::uint32_t w, std::uint32_t h, std::uint32_t frames, std::uint32_t bitrate);

class OpenH264Decoder {
 public:
  OpenH264Decoder();
  ~OpenH264Decoder();
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;
  // One access unit; the picture it gives at once (no-delay mode). Errors
  // counts every non-zero decoding state.
  std::optional<Picture> decode(std::span<const std::uint8_t> au);
  int errors = 0;

 private:
  void* dec_ = nullptr;
};

class De265Decoder {
 public:
  De265Decoder();
  ~De265Decoder();
  De265Decoder(const De265Decoder&) = delete;
  De265Decoder& operator=(const De265Decoder&) = delete;
  // One access unit; the pictures it released.
  std::vector<Picture> decode(std::span<const std::uint8_t> au);
  // End of stream: what is left.
  std::vector<Picture> flush();
  int errors = 0;

 private:
  std::vector<Picture> run();
  void* ctx_ = nullptr;
};

// Runs the x265 command line over `frames` test pictures; the Annex-B
// stream split into access units. Empty when x265 fails.
std::vector<std::vector<std::uint8_t>> x265_encode(const std::filesystem::path& dir, std::uint32_t w, std::uint32_t h,
                                                   std::uint32_t frames);

// Splits an HEVC Annex-B stream into access units.
std::vector<std::vector<std::uint8_t>> split_hevc_access_units(std::span<const std::uint8_t> stream);

}  // namespace oracle
