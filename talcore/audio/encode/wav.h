#pragma once
// The voice-message file: a 44-byte RIFF/WAVE header (PCM, mono, 48000 Hz,
// 16-bit) followed by the samples, nothing else. Pure; UI thread.

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

std::vector<std::uint8_t> wav_bytes(std::span<const std::int16_t> samples);

}  // namespace audio
