// Fuzz target: a peer's video frames through decode_sample. The first byte
// picks the codec (even: H.264, odd: HEVC); the rest is a run of frames,
// each a 16-bit little-endian length and that many bytes. Every picture
// that comes out must be a tight NV12 picture of 1–8192 on a side; an
// error is fine, a crash or an oversized picture is not.
//
// Speed: the decoder is opened and closed for every input so that inputs do
// not depend on each other, and it decodes on one thread — with one slice
// thread per CPU (the program's setting) most of each input's time went to
// starting and joining those threads (on 8 CPUs, about 490 inputs a second
// against about 1,800 on one thread). What stays slow is in the input, not
// the target: a mutated SPS may announce pictures up to 8192 × 8192 (the
// program's limit, kept so the fuzzer tries what a peer can send), and each
// such frame makes libavcodec allocate and conceal about 100 MB of picture.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "video/hevc.h"

namespace hevc = video::hevc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto codec = data[0] & 1 ? hevc::Codec::Hevc : hevc::Codec::H264;
  auto one_thread = [](hevc::Codec c) -> tl::expected<std::unique_ptr<platform::VideoDecoder>, hevc::Error> {
    return platform::make_video_decoder(c, 1);
  };
  auto dec = hevc::create_decoder(1920, 1080, 30, codec, one_thread, [](std::string_view) {});
  if (!dec) std::abort();
  std::size_t at = 1;
  auto check = [](const std::vector<hevc::DecodedPicture>& pics) {
    for (const auto& p : pics) {
      const std::size_t luma = std::size_t(p.width) * p.height;
      // A held frame has its planes; a converted picture its tight bytes.
      const bool pixels = p.held ? platform::picture_planes(p.data, p.held, p.width, p.height).plane[1] != nullptr
                                 : p.data.size() == luma + luma / 2;
      if (p.width == 0 || p.height == 0 || p.width > 8192 || p.height > 8192 || !pixels) {
        std::fprintf(stderr, "picture %ux%u with %zu bytes\n", p.width, p.height, p.data.size());
        std::abort();
      }
    }
  };
  for (int frames = 0; frames < 64 && at + 2 <= size; ++frames) {
    const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    auto r = hevc::decode_sample(*dec, std::span(data + at, n));
    at += n;
    if (r) check(*r);
  }
  std::vector<hevc::DecodedPicture> rest;
  if (dec->finish(rest)) check(rest);
  return 0;
}
