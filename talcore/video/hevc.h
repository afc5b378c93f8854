#pragma once
// The video codec layer of the core: picking and starting an encoder (with
// the process-wide list of encoders that failed to start), live bit rate,
// creating decoders and decoding one received frame, and the "--bench-h265"
// run. Sits on platform/video_codec.h (libavcodec here).
//
// Thread contract: an Encoder or Decoder belongs to the thread that made
// it. The blacklist may be used from any thread (its mutex is held for one
// look-up or one insertion). Log lines go through clientlog::append_line
// unless a sink is given.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "video_codec.h"

namespace video::hevc {

using Codec = platform::VideoCodecId;
using Error = platform::CodecError;
using EncodedPacket = platform::EncodedPacket;
using DecodedPicture = platform::DecodedPicture;
using LogSink = std::function<void(std::string_view)>;

using EncoderFactory =
    std::function<tl::expected<std::unique_ptr<platform::VideoEncoder>, Error>(const std::string&, const platform::EncoderConfig&)>;
using DecoderFactory = std::function<tl::expected<std::unique_ptr<platform::VideoDecoder>, Error>(Codec)>;

// "0x{:08X} text": the rendering of an error in log lines and the bench.
std::string error_text(const Error& e);

// The codec's name in log lines ("H264", "Hevc").
std::string_view codec_name(Codec c);

// ---------------------------------------------------------------- encoder

class Encoder {
 public:
  Encoder(std::unique_ptr<platform::VideoEncoder> impl, std::uint32_t fps) : impl_(std::move(impl)), fps_(fps) {}
  // One tight NV12 picture at the encoder's size; force_key asks for an
  // IDR picture with its parameter sets.
  tl::expected<std::vector<EncodedPacket>, Error> encode(std::span<const std::uint8_t> nv12, bool force_key = false);
  // Ends the stream: what is still inside (the benchmark only).
  tl::expected<std::vector<EncodedPacket>, Error> drain();
  const std::string& name() const { return impl_->name(); }
  std::uint64_t frame_index() const { return frame_index_; }
  std::uint32_t fps() const { return fps_; }
  platform::VideoEncoder& impl() { return *impl_; }

 private:
  std::unique_ptr<platform::VideoEncoder> impl_;
  std::uint64_t frame_index_ = 0;
  std::uint32_t fps_ = 0;
};

// Walks platform::encoder_candidates (VA-API only where a render node
// opens, then libx264/libx265), skipping blacklisted names; a candidate
// that fails is logged and blacklisted for the process. Without any
// candidate left: the last failure, or kCodecFail.
tl::expected<Encoder, Error> create_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                            Codec codec, const EncoderFactory& factory = {}, const LogSink& log = {});

// A new mean bit rate on the running encoder: true when the encoder follows
// it (libx264 under VBV), false otherwise (libx265, VA-API).
bool set_codec_value(Encoder& encoder, std::uint32_t bitrate);

bool encoder_blacklisted(const std::string& name);
void blacklist_encoder(const std::string& name);

// ---------------------------------------------------------------- decoder

class Decoder {
 public:
  Decoder(std::unique_ptr<platform::VideoDecoder> impl, Codec codec, std::uint32_t width, std::uint32_t height, std::uint32_t fps)
      : impl_(std::move(impl)), codec_(codec), width_(width), height_(height), fps_(fps) {}
  // Appends every picture the decoder has ready.
  tl::expected<void, Error> drain_output(std::vector<DecodedPicture>& out);
  // Ends the stream and appends the last pictures.
  tl::expected<void, Error> finish(std::vector<DecodedPicture>& out);
  Codec codec() const { return codec_; }
  // The size of the last picture (the creation size until the first).
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint64_t sample_index() const { return sample_index_; }
  platform::VideoDecoder& impl() { return *impl_; }
  // A picture's buffer the caller is done with, for a later picture.
  void recycle(std::vector<std::uint8_t> buffer) { impl_->recycle(std::move(buffer)); }

 private:
  friend tl::expected<std::vector<DecodedPicture>, Error> decode_sample(Decoder&, std::span<const std::uint8_t>);
  std::unique_ptr<platform::VideoDecoder> impl_;
  Codec codec_;
  std::uint32_t width_, height_, fps_;
  std::uint64_t sample_index_ = 0;
};

// The software decoder for the codec; width, height and fps are only the
// starting assumption (the stream's own size takes over).
tl::expected<Decoder, Error> create_decoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps, Codec codec,
                                            const DecoderFactory& factory = {}, const LogSink& log = {});

// Sends one compressed frame; a full decoder is drained and the frame sent
// again, at most 16 submissions in all (then kCodecNotAccepting). Returns
// the pictures released during the call, in order.
tl::expected<std::vector<DecodedPicture>, Error> decode_sample(Decoder& decoder, std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- bench

// Test picture n of the benchmark: Y(x, y) = ((x + 4n) XOR 2y) mod 256;
// Cb = ((n + c) mod 32) + 112, Cr = ((n + r) mod 32) + 112.
std::vector<std::uint8_t> bench_picture(std::uint32_t w, std::uint32_t h, std::uint32_t n);
// Luma PSNR of one picture against a kept Y plane: 99 when MSE <= 0.01.
double luma_psnr(std::span<const std::uint8_t> decoded_y, std::span<const std::uint8_t> kept_y);

// The whole "--bench-h265" run on the calling thread, into the log.
void bench_h265(const LogSink& log = {});

}  // namespace video::hevc
