// The scripted video codecs of the tests.

#include "fake/fake_video_codec.h"

#include <algorithm>

namespace platform::fake {

DecodedPicture solid_picture(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
  // One luma byte per pixel plus half as many for colour: 4 × 2 gives 8 + 4 = 12 bytes.
  const std::size_t luma = std::size_t(w) * h;
  return DecodedPicture{std::vector<std::uint8_t>(luma + luma / 2, fill), w, h};
}

FakeVideoDecoder::FakeVideoDecoder(std::shared_ptr<DecoderScript> script) : script_(std::move(script)) {
  std::lock_guard lock(script_->mutex);
  ++script_->created;
}

FakeVideoDecoder::~FakeVideoDecoder() {
  std::lock_guard lock(script_->mutex);
  ++script_->destroyed;
}

tl::expected<SendStatus, CodecError> FakeVideoDecoder::send(std::span<const std::uint8_t> frame) {
  // A step is fetched once per frame and kept across Full answers, so a retry neither uses up
  // another step nor calls the rule again. The decoder's own fields are not locked, so calls on
  // one decoder must not overlap.
  if (!current_) {
    std::lock_guard lock(script_->mutex);
    if (script_->rule) {
      current_ = script_->rule(frame);
    } else if (!script_->steps.empty()) {
      current_ = std::move(script_->steps.front());
      script_->steps.pop_front();
    } else {
      current_ = script_->fallback;
    }
  }
  // Wins over full_times and ends the step; the frame is not logged as sent.
  if (current_->send_error) {
    auto e = *current_->send_error;
    current_.reset();
    return tl::unexpected(e);
  }
  // With full_times at 2 the same frame gets Full, Full, then Accepted.
  if (current_->full_times > 0) {
    --current_->full_times;
    return SendStatus::Full;
  }
  {
    std::lock_guard lock(script_->mutex);
    script_->sent.emplace_back(frame.begin(), frame.end());
  }
  for (auto& p : current_->pictures) ready_.push_back(std::move(p));
  receive_error_ = current_->receive_error;
  current_.reset();
  return SendStatus::Accepted;
}

// Pictures come out first, then a pending error once, then nullopt until another frame is accepted
// with something to give.
tl::expected<std::optional<DecodedPicture>, CodecError> FakeVideoDecoder::receive() {
  if (!ready_.empty()) {
    DecodedPicture p = std::move(ready_.front());
    ready_.pop_front();
    return std::optional<DecodedPicture>(std::move(p));
  }
  if (receive_error_) {
    auto e = *receive_error_;
    receive_error_.reset();
    return tl::unexpected(e);
  }
  return std::nullopt;
}

void FakeVideoDecoder::recycle(std::vector<std::uint8_t> buffer) {
  std::lock_guard lock(script_->mutex);
  script_->recycled.push_back(std::move(buffer));
}

// Forgets a half-sent frame too, so the next send() fetches a new step; steps still queued in the
// script remain.
void FakeVideoDecoder::reset() {
  current_.reset();
  ready_.clear();
  receive_error_.reset();
  std::lock_guard lock(script_->mutex);
  ++script_->resets;
}

std::function<tl::expected<std::unique_ptr<VideoDecoder>, CodecError>(VideoCodecId)> fake_decoder_factory(
    std::shared_ptr<DecoderScript> script) {
  return [script](VideoCodecId) -> tl::expected<std::unique_ptr<VideoDecoder>, CodecError> {
    {
      std::lock_guard lock(script->mutex);
      // The error is copied, not cleared, so creation keeps failing until the test removes it.
      if (script->create_error) return tl::unexpected(*script->create_error);
    }
    return std::make_unique<FakeVideoDecoder>(script);
  };
}

tl::expected<std::vector<EncodedPacket>, CodecError> FakeVideoEncoder::encode(std::span<const std::uint8_t> nv12, bool force_key) {
  const std::size_t luma = std::size_t(cfg_.width) * cfg_.height;
  // Expects exactly one and a half bytes per pixel: 1280 × 720 needs 921,600 + 460,800 =
  // 1,382,400.
  if (nv12.size() != luma + luma / 2) return tl::unexpected(CodecError{kCodecInvalidArg, "кадр не того размера"});
  const bool key = force_key || index_++ == 0;
  EncodedPacket p;
  p.key = key;
  p.data.push_back(key ? 1 : 0);
  // The minimum guards tiny pictures: 2 × 2 has 6 bytes, giving a 7-byte packet.
  p.data.insert(p.data.end(), nv12.begin(), nv12.begin() + std::min<std::size_t>(16, nv12.size()));
  return std::vector<EncodedPacket>{std::move(p)};
}

}  // namespace platform::fake
