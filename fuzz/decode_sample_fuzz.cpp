// Fuzz target: a peer's video frames through decode_sample. The first byte
// picks the codec (even: H.264, odd: HEVC); the rest is a run of frames,
// each a 16-bit little-endian length and that many bytes. Every picture
// that comes out must be a tight NV12 picture of 1–8192 on a side; an
// error is fine, a crash or an oversized picture is not.
//
// Speed: opening a decoder (a large context allocated and cleared) cost more
// than most inputs' decoding, so one decoder per codec serves every input
// and is reset between them (reset() flushes what is inside and takes input
// again after the end of a stream). A reset decoder is not a fresh one:
// libavcodec keeps the parameter sets it has read, and with them the
// picture size and buffers they set up. An input that made the decoder keep
// anything could then change how the next input decodes, and a crash found
// that way would not come back when its input is run alone. So an input
// that holds a parameter set or an SEI message anywhere (see keeps_state)
// has its decoder replaced by a new one after it: every
// input starts from a decoder that has read no parameter set, exactly as a
// new one. The decoder decodes on one thread: with one slice thread per CPU
// (the program's setting) starting and joining the threads cost more than
// the decoding. Inputs are bounded to kMaxInputLen bytes (see max_len.h).
//
// What stays slow is in the input, not the target: a mutated SPS may
// announce pictures up to 8192 × 8192 (the program's limit, kept so the
// fuzzer tries what a peer can send), and each such frame makes libavcodec
// allocate and conceal about 100 MB of picture.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "max_len.h"
#include "video/hevc.h"

namespace hevc = video::hevc;

namespace {

// Room for a parameter set or two and the start of a key frame of the
// committed seeds (their streams are 1–5.5 kB): longer inputs mostly spend
// their time in pixels, not in the parsers.
constexpr std::size_t kMaxInputLen = 2048;

// Whether the bytes hold, after any start code 00 00 01, the header of a NAL
// unit whose content a decoder keeps past a flush: for H.264 an SEI (6),
// SPS (7), PPS (8), end of sequence or stream (10, 11), SPS extension (13)
// or subset SPS (15); for HEVC a VPS (32), SPS (33), PPS (34), end of
// sequence or bitstream (36, 37) or SEI (39, 40). Both codecs' types are checked
// whatever the codec, and the frame length fields are scanned as well: a
// look that finds too much only costs a reopen, one that missed a unit
// would cost reproducibility.
bool keeps_state(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 3; i < bytes.size(); ++i) {
    if (bytes[i - 1] != 1 || bytes[i - 2] != 0 || bytes[i - 3] != 0) continue;
    const unsigned h264 = bytes[i] & 0x1F;
    const unsigned h265 = (bytes[i] >> 1) & 0x3F;
    if (h264 == 6 || h264 == 7 || h264 == 8 || h264 == 10 || h264 == 11 || h264 == 13 || h264 == 15) return true;
    if (h265 == 32 || h265 == 33 || h265 == 34 || h265 == 36 || h265 == 37 || h265 == 39 || h265 == 40) return true;
  }
  return false;
}

// One decoder per codec for the whole process, opened when first needed.
std::optional<hevc::Decoder>& slot(hevc::Codec codec) {
  static std::optional<hevc::Decoder> slots[2];
  return slots[codec == hevc::Codec::Hevc ? 1 : 0];
}

void open_decoder(hevc::Codec codec) {
  auto one_thread = [](hevc::Codec c) -> tl::expected<std::unique_ptr<platform::VideoDecoder>, hevc::Error> {
    return platform::make_video_decoder(c, 1);
  };
  auto& s = slot(codec);
  s.reset();
  auto made = hevc::create_decoder(1920, 1080, 30, codec, one_thread, [](std::string_view) {});
  if (!made) std::abort();
  s.emplace(std::move(*made));
}

hevc::Decoder& decoder_for(hevc::Codec codec) {
  auto& s = slot(codec);
  if (s) {
    s->impl().reset();
  } else {
    open_decoder(codec);
  }
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::add_default_max_len(argc, argv, kMaxInputLen);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto codec = data[0] & 1 ? hevc::Codec::Hevc : hevc::Codec::H264;
  hevc::Decoder& dec = decoder_for(codec);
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
    auto r = hevc::decode_sample(dec, std::span(data + at, n));
    at += n;
    if (r) check(*r);
  }
  std::vector<hevc::DecodedPicture> rest;
  if (dec.finish(rest)) check(rest);
  // Reopened here rather than at the next input: libFuzzer takes an input
  // that allocates more blocks than it frees for a possible leak and runs
  // it again under the leak checker, which would then be every input after
  // one that kept state.
  if (keeps_state(std::span(data + 1, size - 1))) open_decoder(codec);
  return 0;
}
