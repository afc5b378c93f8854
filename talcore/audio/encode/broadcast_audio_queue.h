#pragma once
// BroadcastAudioQueue: the shared application sound (mono, 48000 Hz) on its
// way to the encoder thread. Sources (camera microphone, application sound)
// push; the encoder thread's pump takes one 20 ms frame at a time. At most
// 24,000 samples (0.5 s) are held: the oldest fall out rather than delay the
// sound. Copies share one queue. A queue made with a wake word bumps it
// after each push (the engine's queue wakes the sleeping encoder).
//
// Real-time: push and take work in the storage sized at construction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/base/wake_word.h"

namespace audio {

class BroadcastAudioQueue {
 public:
  BroadcastAudioQueue();
  explicit BroadcastAudioQueue(std::shared_ptr<WakeWord> wake);

  // Appends, then drops the oldest samples until at most 24,000 remain.
  void push(std::span<const std::int16_t> samples) const noexcept;

  // One frame for the pump. With n queued: n >= 960 takes the 960 oldest;
  // 0 < n < 960 takes all n and pads with zeros unless `whole_only`; else
  // nothing. Returns whether a frame was written to `frame` (960 samples).
  bool take_frame(std::span<std::int16_t> frame, bool whole_only) const noexcept;

  std::size_t size() const noexcept;

 private:
  struct Core {
    std::mutex mutex;
    std::vector<std::int16_t> data;  // fixed capacity ring
    std::size_t head = 0;
    std::size_t size = 0;
    std::shared_ptr<WakeWord> wake;  // set at construction, then only read
  };
  std::shared_ptr<Core> core_;
};

}  // namespace audio
