#pragma once
// Thin owners of libopus encoder and decoder states (48000 Hz, mono).
// Encoders are created on the encoder thread at its start; decoders live in
// storage the mixer allocates once, so a new stream never allocates.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

struct OpusEncoder;
struct OpusDecoder;

namespace audio {

enum class OpusApplication { Voip, Audio };

class OpusFrameEncoder {
 public:
  // In-band FEC on and 15 % expected loss; every other option stays at the
  // library's default (bitrate, complexity, VBR, DTX). The error is
  // libopus's description of its code.
  static tl::expected<OpusFrameEncoder, std::string> create(OpusApplication app);

  OpusFrameEncoder(OpusFrameEncoder&&) noexcept = default;
  OpusFrameEncoder& operator=(OpusFrameEncoder&&) noexcept = default;

  // Real-time: encodes one 960-sample frame into `out` (at most out.size()
  // bytes); returns the packet length or a negative libopus error.
  int encode(std::span<const std::int16_t> frame, std::span<std::uint8_t> out) noexcept;

 private:
  struct Free {
    void operator()(OpusEncoder* e) const noexcept;
  };
  explicit OpusFrameEncoder(OpusEncoder* e) : enc_(e) {}
  std::unique_ptr<OpusEncoder, Free> enc_;
};

// A decoder in caller-owned storage of decoder_bytes() bytes (aligned to
// max_align_t), re-initialised for each new stream.
std::size_t opus_decoder_bytes();
// Returns 0 on success or a negative libopus error.
int opus_decoder_reset(OpusDecoder* storage) noexcept;
// Real-time: one 960-sample frame. `packet` empty means concealment
// without data; fec decodes the in-band redundancy of the next packet.
// Returns the sample count or a negative libopus error.
int opus_decode_frame(OpusDecoder* dec, std::span<const std::uint8_t> packet, bool fec,
                      std::span<std::int16_t> out) noexcept;

std::string opus_error_text(int code);

}  // namespace audio
