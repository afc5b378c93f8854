#pragma once
// The receive side's hold on the mixer's pace. While the mixer plays, a
// packet handed to it waits for its next pass, which the playback's next
// request (every 20 ms) starts; a reader that woke for each datagram as it
// landed would wake once per packet for nothing. So the network receiver
// takes the playback's drain wake-ups over: a drain wakes the receiver,
// which reads what came, hands it to the mixer and then lets the mixer's
// pass run. While the mixer wants each packet at once (idle, or waiting for
// a late frame), the receiver reads each one as it lands; so it does while
// no drains come.
//
// Thread contract: one receiver holds it at a time (take() says whether
// this one does), and calls it from its own thread. Behind it is the
// engine's playback ring (audio/base/sample_ring.h), whose drains the
// playback callback makes.

#include <cstdint>
#include <memory>

#include "audio/base/sample_ring.h"

namespace audio {

class MixerIntake {
 public:
  explicit MixerIntake(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

  // Readable when the receiver should look: a drain came, or the mixer has
  // started wanting each packet at once. Owned by the ring.
  int event_fd() const noexcept { return ring_->forward_fd(); }
  // False: another receiver holds it (or the ring has no descriptor).
  bool take() noexcept { return ring_->take_drains(); }
  // The mixer is woken by the drains again, and once now.
  void release() noexcept { ring_->release_drains(); }
  // Empties the descriptor's count.
  void clear_event() noexcept;
  // What came has been handed over: the mixer's pass for the waiting drain
  // may run.
  void pass_on() noexcept { ring_->pass_on(); }
  bool mixer_waits() const noexcept { return ring_->filler_waits(); }

 private:
  std::shared_ptr<SampleRing> ring_;
};

}  // namespace audio
