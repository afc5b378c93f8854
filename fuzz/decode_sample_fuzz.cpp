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
// with a frame that holds a parameter set, an SEI message or an end of
// stream (keeps_state in sample_input.h) has its decoder replaced by a new
// one after it: every input starts from a decoder that has read no
// parameter set, exactly as a new one (sample_input_test holds it to
// that). The decoder decodes on one thread: with one slice thread per CPU
// (the program's setting) starting and joining the threads cost more than
// the decoding. Inputs are bounded to kMaxInputLen bytes (see max_len.h),
// and their pictures to kFuzzMaxPixels (sample_input.h); built with
// TAL_DECODE_SAMPLE_FULL_SIZE (decode_sample_large_fuzzer) the pictures go
// up to the program's own limit.
//
// What stays slow then is the new decoder itself. About half the inputs of
// a run hold a parameter set and are followed by a new decoder, and a new
// libavcodec context is a zeroed private block of about 750 kB (H.264
// 765,352 bytes, HEVC 723,640). Under AddressSanitizer every block above
// 128 kB is a fresh mapping, so each new decoder costs its page faults, its
// zeroing and its unmapping later: about 1.3 ms, against about 0.2 ms for
// decoding a typical input on a kept decoder (the figures in
// fuzz/README.md). No cheaper reset exists: avcodec_flush_buffers keeps the
// parameter sets, and libavcodec has no call that forgets them. When the
// fuzzer ends it prints how many inputs it ran, how many new decoders that
// took and their share of the time ("speed: ..."), which the speed test
// repeats.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "max_len.h"
#include "sample_input.h"
#include "video/hevc.h"

namespace hevc = video::hevc;

namespace {

// Room for a parameter set or two and the start of a key frame of the
// committed seeds (their streams are 1–5.5 kB): longer inputs mostly spend
// their time in pixels, not in the parsers.
constexpr std::size_t kMaxInputLen = 2048;

// What a fuzzing run spent on new decoders, printed when it ends.
struct OpenCost {
  std::size_t inputs = 0;
  std::size_t opened = 0;
  std::chrono::steady_clock::duration in_inputs{};
  std::chrono::steady_clock::duration in_opening{};
};
OpenCost& open_cost() {
  static OpenCost c;
  return c;
}

void print_open_cost() {
  const OpenCost& c = open_cost();
  const double all = std::chrono::duration<double>(c.in_inputs).count();
  const double opening = std::chrono::duration<double>(c.in_opening).count();
  std::fprintf(stderr, "speed: %zu inputs, %zu new decoders, %.0f %% of the time in the target spent opening them\n", c.inputs,
               c.opened, all > 0 ? 100.0 * opening / all : 0.0);
}

// The pixel cap of the decoders opened: the program's own for the replay
// of the corpus, which never calls LLVMFuzzerInitialize.
std::uint64_t& max_pixels() {
  static std::uint64_t cap = std::uint64_t(platform::kMaxPictureSide) * platform::kMaxPictureSide;
  return cap;
}

// One decoder per codec for the whole process, opened when first needed.
std::optional<hevc::Decoder>& slot(hevc::Codec codec) {
  static std::optional<hevc::Decoder> slots[2];
  return slots[codec == hevc::Codec::Hevc ? 1 : 0];
}

void open_decoder(hevc::Codec codec) {
  auto one_thread = [](hevc::Codec c) -> tl::expected<std::unique_ptr<platform::VideoDecoder>, hevc::Error> {
    return platform::make_video_decoder(c, 1, max_pixels());
  };
  const auto start = std::chrono::steady_clock::now();
  auto& s = slot(codec);
  s.reset();
  auto made = hevc::create_decoder(1920, 1080, 30, codec, one_thread, [](std::string_view) {});
  if (!made) std::abort();
  s.emplace(std::move(*made));
  open_cost().opened += 1;
  open_cost().in_opening += std::chrono::steady_clock::now() - start;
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

void decode_input(const std::uint8_t* data, std::size_t size) {
  const auto codec = fuzz::input_codec(data[0]);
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
  const bool kept = fuzz::feed_input(decoder_for(codec), data, size, check);
  // Reopened here rather than at the next input: libFuzzer takes an input
  // that allocates more blocks than it frees for a possible leak and runs
  // it again under the leak checker, which would then be every input after
  // one that kept state.
  if (kept) open_decoder(codec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::add_default_max_len(argc, argv, kMaxInputLen);
#ifndef TAL_DECODE_SAMPLE_FULL_SIZE
  max_pixels() = fuzz::kFuzzMaxPixels;
#endif
  // Only the fuzzer: the replay driver does not call this, and its output
  // stays the count of replayed files.
  std::atexit(print_open_cost);
  return 0;
}
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto start = std::chrono::steady_clock::now();
  decode_input(data, size);
  open_cost().inputs += 1;
  open_cost().in_inputs += std::chrono::steady_clock::now() - start;
  return 0;
}
