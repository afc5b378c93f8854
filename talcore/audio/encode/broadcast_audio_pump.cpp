#include "audio/encode/broadcast_audio_pump.h"

namespace audio {

void pump_broadcast_audio(const BroadcastAudioQueue& queue, BroadcastPumpState& state,
                          const runtime::Sender<std::vector<std::uint8_t>>& shared_sound_tx, bool from_timeout,
                          DiagnosticsOutbox* outbox) noexcept {
  if (!state.encoder) return;
  // Bounded by the queue: each turn removes a whole frame.
  while (queue.take_frame(state.frame, /*whole_only=*/from_timeout)) {
    const int n = state.encoder->encode(state.frame, state.packet_buf);
    if (n >= 0) {
      try {
        shared_sound_tx.send(std::vector<std::uint8_t>(state.packet_buf.begin(), state.packet_buf.begin() + n));
      } catch (...) {
        // Out of memory for one packet: the frame is lost, like a closed session.
      }
      ++state.counter;
      if (outbox && state.counter % kAppTxLogEveryFrames == 0) outbox->post(AppTxReport{state.counter});
    }
    if (!from_timeout) break;
  }
}

}  // namespace audio
