#pragma once
// The voice-message recording. The chat composer starts a recording (an
// empty vector with room for 60 s, allocated on its own thread) and takes it
// out to stop; the encoder thread appends one 10 ms block at a time while a
// recording is present, without allocating.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace audio {

class MemoBuffer {
 public:
  // UI thread. Replaces any recording in progress with an empty one.
  void start();
  // UI thread. The recording so far, or nullopt when none was running.
  std::optional<std::vector<std::int16_t>> stop();
  bool recording() const;
  // UI thread. Samples recorded so far (0 when none is running): the timer.
  std::size_t size() const;

  // Encoder thread, per block: appends while a recording is present and
  // below 60 s, and never past exactly 60 s. Real-time: no allocation.
  void append(std::span<const float> block) noexcept;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::int16_t>> samples_;
};

}  // namespace audio
