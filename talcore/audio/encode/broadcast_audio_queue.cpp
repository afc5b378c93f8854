/*
 * A mutex-guarded sample ring that all copies of a queue share through core_. push() writes at the
 * tail, moving head past the oldest samples on overflow, and take_frame() reads from head. Indices
 * wrap at the fixed capacity, so neither allocates.
 */
#include "audio/encode/broadcast_audio_queue.h"

#include <algorithm>

#include "audio/base/audio_constants.h"

namespace audio {

BroadcastAudioQueue::BroadcastAudioQueue() : core_(std::make_shared<Core>()) {
  core_->data.resize(kBroadcastQueueMaxSamples);
}

BroadcastAudioQueue::BroadcastAudioQueue(std::shared_ptr<WakeWord> wake) : BroadcastAudioQueue() {
  core_->wake = std::move(wake);
}

void BroadcastAudioQueue::push(std::span<const std::int16_t> samples) const noexcept {
  const std::size_t cap = kBroadcastQueueMaxSamples;
  // Only the newest `cap` samples of a long push can survive.
  if (samples.size() > cap) samples = samples.subspan(samples.size() - cap);
  {
    std::lock_guard lock(core_->mutex);
    // With 23,500 queued and 960 pushed, overflow is 460: head skips 460 samples and the size ends
    // at 24,000.
    const std::size_t overflow = core_->size + samples.size() > cap ? core_->size + samples.size() - cap : 0;
    core_->head = (core_->head + overflow) % cap;
    core_->size -= overflow;
    std::size_t tail = (core_->head + core_->size) % cap;
    for (std::int16_t s : samples) {
      core_->data[tail] = s;
      if (++tail == cap) tail = 0;
    }
    core_->size += samples.size();
  }
  // Wakes after the lock is released, so the woken thread does not run into a mutex still held
  // here.
  if (core_->wake) core_->wake->wake();
}

bool BroadcastAudioQueue::take_frame(std::span<std::int16_t> frame, bool whole_only) const noexcept {
  const std::size_t cap = kBroadcastQueueMaxSamples;
  std::lock_guard lock(core_->mutex);
  const std::size_t n = core_->size;
  if (n == 0 || (n < kFrameSamples && whole_only)) return false;
  const std::size_t take = std::min(n, kFrameSamples);
  for (std::size_t i = 0; i < take; ++i) {
    frame[i] = core_->data[core_->head];
    if (++core_->head == cap) core_->head = 0;
  }
  core_->size -= take;
  // Zeros only what was not taken: 300 queued samples are followed by 660 zeros, a whole frame by
  // none.
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(take), frame.begin() + kFrameSamples, std::int16_t{0});
  return true;
}

std::size_t BroadcastAudioQueue::size() const noexcept {
  std::lock_guard lock(core_->mutex);
  return core_->size;
}

}  // namespace audio
