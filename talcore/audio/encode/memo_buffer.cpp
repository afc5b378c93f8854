#include "audio/encode/memo_buffer.h"

#include <algorithm>

#include "audio/base/audio_constants.h"
#include "audio/base/sample_math.h"

namespace audio {

void MemoBuffer::start() {
  std::vector<std::int16_t> fresh;
  fresh.reserve(kMemoMaxSamples);
  std::optional<std::vector<std::int16_t>> old;
  std::lock_guard lock(mutex_);
  old = std::move(samples_);
  samples_ = std::move(fresh);
}

std::optional<std::vector<std::int16_t>> MemoBuffer::stop() {
  std::lock_guard lock(mutex_);
  auto out = std::move(samples_);
  samples_.reset();
  return out;
}

bool MemoBuffer::recording() const {
  std::lock_guard lock(mutex_);
  return samples_.has_value();
}

std::size_t MemoBuffer::size() const {
  std::lock_guard lock(mutex_);
  return samples_ ? samples_->size() : 0;
}

void MemoBuffer::append(std::span<const float> block) noexcept {
  std::lock_guard lock(mutex_);
  if (!samples_ || samples_->size() >= kMemoMaxSamples) return;
  // Append whole blocks only while the total stays within capacity, which
  // start() reserved, so push_back never reallocates; the last block is cut
  // so the recording ends at exactly 60 s.
  const std::size_t room = std::min(kMemoMaxSamples, samples_->capacity()) - samples_->size();
  const std::size_t n = std::min(room, block.size());
  for (std::size_t i = 0; i < n; ++i) samples_->push_back(to_i16(block[i]));
}

}  // namespace audio
