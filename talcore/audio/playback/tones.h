#pragma once
// Notification beeps (supervisor thread): three short sines with a linear
// fade-out, appended to the tone ring that the playback callback mixes in.
//
//   id  frequency  length
//   0   880 Hz     120 ms (5760 samples)
//   1   440 Hz     120 ms (5760 samples)
//   2   1320 Hz     90 ms (4320 samples)
//
// Other ids are ignored: the table has three rows and reading a fourth
// would run past it.

#include <cstdint>
#include <span>

#include "audio/base/sample_ring.h"

namespace audio {

inline constexpr std::uint8_t kToneCount = 3;

// Samples of tone `id` at `volume` (clamped to 1) written into `out`, which
// must hold 5760; returns the count, 0 for an unknown id or volume <= 0.
std::size_t synthesize_tone(std::uint8_t id, float volume, std::span<std::int16_t> out) noexcept;

// Appends tone `id` to the ring; a backlog of more than 1 s is dropped
// first, so late beeps are not delayed further.
void play_tone(SampleRing& tone_ring, std::uint8_t id, float volume) noexcept;

}  // namespace audio
