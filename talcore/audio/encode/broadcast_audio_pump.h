#pragma once
// The encoder thread's pump of shared application sound: 20 ms frames from
// the BroadcastAudioQueue, encoded with the shared-sound encoder (Opus
// AUDIO) and handed to the session. Called after every microphone frame
// (one frame, a short queue padded with silence) and on every 20 ms receive
// timeout (every whole frame waiting, a partial remainder kept).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/base/audio_constants.h"
#include "audio/encode/broadcast_audio_queue.h"
#include "runtime/channel.h"
#include "audio/base/diagnostics.h"
#include "audio/base/opus_codec.h"

namespace audio {

struct BroadcastPumpState {
  std::optional<OpusFrameEncoder> encoder;  // absent when it could not be created
  std::array<std::uint8_t, kOpusMaxPacketBytes> packet_buf{};
  std::array<std::int16_t, kFrameSamples> frame{};
  std::uint64_t counter = 0;  // frames encoded since the thread started
};

// Encoder thread. Allocates one byte vector per encoded frame (the session
// takes it); every 150th frame posts an "[app-tx]" report.
void pump_broadcast_audio(const BroadcastAudioQueue& queue, BroadcastPumpState& state,
                          const runtime::Sender<std::vector<std::uint8_t>>& shared_sound_tx, bool from_timeout,
                          DiagnosticsOutbox* outbox) noexcept;

}  // namespace audio
