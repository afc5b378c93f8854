#pragma once
// A scripted video decoder and encoder for tests: each frame sent to the
// decoder is answered by the script (pictures, an error, a full decoder,
// a size change, nothing at all), so the decode paths above the codec run
// without libavcodec and in virtual time.
//
// Thread contract: the script is shared between the test and the decoder
// (which may run on the decode thread); every access takes its mutex.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "video_codec.h"

namespace platform::fake {

// What the decoder does with one sent frame.
struct DecodeStep {
  std::optional<CodecError> send_error{};  // send() fails with it
  std::uint32_t full_times = 0;          // send() says Full this many times first
  std::vector<DecodedPicture> pictures{};  // then ready for receive(), in order
  std::optional<CodecError> receive_error{};  // receive() fails with it after the pictures
};

// A picture of w × h whose bytes are all `fill` (an NV12 size picture).
DecodedPicture solid_picture(std::uint32_t w, std::uint32_t h, std::uint8_t fill);

struct DecoderScript {
  std::mutex mutex;
  // Called for every frame sent (under the mutex); empty: `steps` in order,
  // then `fallback`.
  std::function<DecodeStep(std::span<const std::uint8_t>)> rule;
  std::deque<DecodeStep> steps;
  DecodeStep fallback;  // nothing out, no error
  // make() fails with this while set.
  std::optional<CodecError> create_error;
  // Observations.
  std::uint32_t created = 0;
  std::uint32_t destroyed = 0;
  std::uint32_t resets = 0;
  std::vector<std::vector<std::uint8_t>> sent;  // accepted frames
  std::vector<std::vector<std::uint8_t>> recycled;  // buffers handed back, in order
};

class FakeVideoDecoder final : public VideoDecoder {
 public:
  explicit FakeVideoDecoder(std::shared_ptr<DecoderScript> script);
  ~FakeVideoDecoder() override;
  tl::expected<SendStatus, CodecError> send(std::span<const std::uint8_t> frame) override;
  tl::expected<std::optional<DecodedPicture>, CodecError> receive() override;
  const std::string& name() const override { return name_; }
  void recycle(std::vector<std::uint8_t> buffer) override;
  // Drops the pictures and the error still inside; counted in the script.
  void reset() override;

 private:
  std::shared_ptr<DecoderScript> script_;
  std::optional<DecodeStep> current_;  // the step of the frame being sent
  std::deque<DecodedPicture> ready_;
  std::optional<CodecError> receive_error_;
  std::string name_ = "fake";
};

// The factory shape of make_video_decoder, over one script.
std::function<tl::expected<std::unique_ptr<VideoDecoder>, CodecError>(VideoCodecId)> fake_decoder_factory(
    std::shared_ptr<DecoderScript> script);

// An encoder that turns every picture into one packet: its first byte is
// 1 for a key frame, then the picture's first 16 bytes. The first picture
// and forced ones are key frames. With follows_bitrate false it refuses
// live bit rate changes, like the encoders without rate control.
class FakeVideoEncoder final : public VideoEncoder {
 public:
  explicit FakeVideoEncoder(EncoderConfig cfg, bool follows_bitrate = true) : cfg_(cfg), follows_bitrate_(follows_bitrate) {}
  tl::expected<std::vector<EncodedPacket>, CodecError> encode(std::span<const std::uint8_t> nv12, bool force_key) override;
  tl::expected<std::vector<EncodedPacket>, CodecError> drain() override { return std::vector<EncodedPacket>{}; }
  bool set_bitrate(std::uint32_t bps) override {
    if (!follows_bitrate_) return false;
    cfg_.bitrate = bps;
    return true;
  }
  const std::string& name() const override { return name_; }
  const EncoderConfig& config() const { return cfg_; }

 private:
  EncoderConfig cfg_;
  bool follows_bitrate_ = true;
  std::uint64_t index_ = 0;
  std::string name_ = "fake";
};

}  // namespace platform::fake
