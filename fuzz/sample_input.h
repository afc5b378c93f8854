#pragma once
// One input of the decode_sample fuzzer as its decoder sees it, shared by
// the fuzzer and the test that holds it to its promise (fuzz/
// sample_input_test.cpp): every input decodes as it would on a new decoder.
//
// An input is one codec byte (even: H.264, odd: HEVC), then at most
// kMaxFrames frames, each a 16-bit little-endian length and that many bytes
// (a length past the end takes what is left).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video/hevc.h"

namespace fuzz {

namespace hevc = video::hevc;

inline constexpr int kMaxFrames = 64;

// The decode_sample fuzzer's picture cap, below the program's own (its side
// limit squared). A mutated SPS announcing millions of pixels makes the
// decoder allocate and conceal all of them: in one 300 s run 8 inputs of
// 110 announced 6,020,352 pixels and took about 64 ms each, the others
// about 0.08 ms, so once found they had most of the time. The cap is a row
// of 16 just past the side limit, with room for libavcodec rounding a
// width up to its 64-byte stride: a picture wider than 8192 still reaches
// the program's own side check. Pictures of more pixels go through the
// same code with larger numbers; decode_sample_large_fuzzer fuzzes them
// at the program's limit, and the replay of the corpus runs there too.
inline constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t(platform::kMaxPictureSide + 256) * 16;

inline hevc::Codec input_codec(std::uint8_t first) { return first & 1 ? hevc::Codec::Hevc : hevc::Codec::H264; }

// Whether a frame holds, after any start code 00 00 01, the header of a NAL
// unit whose content the codec's decoder keeps past a flush: for H.264 an
// SEI (6), SPS (7), PPS (8), end of sequence or stream (10, 11), SPS
// extension (13) or subset SPS (15); for HEVC a VPS (32), SPS (33), PPS
// (34), end of sequence or bitstream (36, 37) or SEI (39, 40).
//
// Each frame is looked at as the decoder gets it, and only for the types of
// the decoder that reads it: libavcodec finds a frame's units after its
// start codes and reads the byte after each as that codec's header. The
// header of an H.264 reference P slice (0x41) reads as an HEVC VPS and an
// HEVC key slice (0x26, 0x2A) as an H.264 SEI or end of sequence, so
// looking for both codecs' types took most inputs without any parameter
// set for ones that keep state. A decoder that has read no parameter set
// refuses every slice, so what an input without one of these units leaves
// behind is gone after the flush.
inline bool keeps_state(hevc::Codec codec, std::span<const std::uint8_t> frame) {
  for (std::size_t i = 3; i < frame.size(); ++i) {
    if (frame[i - 1] != 1 || frame[i - 2] != 0 || frame[i - 3] != 0) continue;
    if (codec == hevc::Codec::H264) {
      const unsigned t = frame[i] & 0x1F;
      if (t == 6 || t == 7 || t == 8 || t == 10 || t == 11 || t == 13 || t == 15) return true;
    } else {
      const unsigned t = (frame[i] >> 1) & 0x3F;
      if (t == 32 || t == 33 || t == 34 || t == 36 || t == 37 || t == 39 || t == 40) return true;
    }
  }
  return false;
}

// Feeds the input's frames to `dec` (made for input_codec(data[0])) and
// ends the stream, handing the pictures of each call to on_pictures (a
// failed call hands none). Returns whether a frame held a unit that
// keeps_state names: the decoder must then be replaced before the next
// input of its codec. Needs size >= 1.
template <class OnPictures>
bool feed_input(hevc::Decoder& dec, const std::uint8_t* data, std::size_t size, OnPictures&& on_pictures) {
  const hevc::Codec codec = input_codec(data[0]);
  bool kept = false;
  std::size_t at = 1;
  for (int frames = 0; frames < kMaxFrames && at + 2 <= size; ++frames) {
    const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    const std::span<const std::uint8_t> frame(data + at, n);
    at += n;
    kept = kept || keeps_state(codec, frame);
    if (auto r = hevc::decode_sample(dec, frame)) on_pictures(*r);
  }
  std::vector<hevc::DecodedPicture> rest;
  if (dec.finish(rest)) on_pictures(rest);
  return kept;
}

}  // namespace fuzz
