/*
 * Wraps libopus for mono frames of 960 samples at 48000 Hz. The encoder is owned by a move-only
 * object and set up once in create(); decoders are free functions over the caller's storage, which
 * must be sized by opus_decoder_bytes() and initialised by opus_decoder_reset() before the first
 * decode.
 */
#include "audio/base/opus_codec.h"

#include <opus.h>

#include "audio/base/audio_constants.h"

namespace audio {

void OpusFrameEncoder::Free::operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }

tl::expected<OpusFrameEncoder, std::string> OpusFrameEncoder::create(OpusApplication app) {
  int err = OPUS_OK;
  OpusEncoder* e = opus_encoder_create(kSampleRateHz, 1,
                                       app == OpusApplication::Voip ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                       &err);
  if (err != OPUS_OK || e == nullptr) {
    if (e) opus_encoder_destroy(e);
    return tl::unexpected(opus_error_text(err));
  }
  // Takes ownership at once, so the encoder is freed on each way out from here.
  OpusFrameEncoder out(e);
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(kOpusExpectedLossPercent));
  return out;
}

int OpusFrameEncoder::encode(std::span<const std::int16_t> frame, std::span<std::uint8_t> out) noexcept {
  // A partial frame is refused, not padded; callers must collect 960 samples first.
  if (frame.size() != kFrameSamples) return OPUS_BAD_ARG;
  return opus_encode(enc_.get(), frame.data(), static_cast<int>(kFrameSamples), out.data(),
                     static_cast<opus_int32>(out.size()));
}

std::size_t opus_decoder_bytes() { return static_cast<std::size_t>(opus_decoder_get_size(1)); }

// Initialising again wipes the previous stream's history, so none of it leaks into the next.
int opus_decoder_reset(OpusDecoder* storage) noexcept { return opus_decoder_init(storage, kSampleRateHz, 1); }

int opus_decode_frame(OpusDecoder* dec, std::span<const std::uint8_t> packet, bool fec,
                      std::span<std::int16_t> out) noexcept {
  if (out.size() < kFrameSamples) return OPUS_BUFFER_TOO_SMALL;
  // A null packet makes libopus conceal a loss, and the 960 tells it how much sound to produce. A
  // packet holding more, such as 40 ms or 1920 samples, returns an error.
  return opus_decode(dec, packet.empty() ? nullptr : packet.data(), static_cast<opus_int32>(packet.size()),
                     out.data(), static_cast<int>(kFrameSamples), fec ? 1 : 0);
}

std::string opus_error_text(int code) { return opus_strerror(code); }

}  // namespace audio
