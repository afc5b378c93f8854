#include "audio/playback/intake.h"

#include <unistd.h>

namespace audio {

void MixerIntake::clear_event() noexcept {
  std::uint64_t count = 0;
  // Non-blocking: nothing to take is no error.
  [[maybe_unused]] const ssize_t n = ::read(ring_->forward_fd(), &count, sizeof count);
}

}  // namespace audio
