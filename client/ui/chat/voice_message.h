#pragma once
// Voice messages: the WAV walk that finds a clip's samples, and the times
// the card shows. Pure, any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui {

inline constexpr std::uint64_t kVoiceRate = 48'000;  // samples a second, mono
inline constexpr std::uint64_t kWavHeaderBytes = 44;
inline constexpr std::uint64_t kVoiceMaxSampleBytes = 62'914'560;

// The samples of the first "data" chunk of a RIFF/WAVE file, read as signed
// 16-bit little-endian: at least 44 bytes with "RIFF" and "WAVE"; the chunks
// are walked from offset 12 in 64-bit arithmetic (a size near 2^32 cannot
// wrap the offset), each padded to an even size; the data runs to the
// smaller of the file end and the chunk's size, at most 62,914,560 bytes, an
// odd last byte dropped. None when the file is not such a WAV.
std::optional<std::vector<std::int16_t>> wav_samples(std::span<const std::uint8_t> file);

// Whole minutes, a colon and two-digit seconds ("0:30", "61:05").
std::string clock_text(std::uint64_t seconds);
// The duration a voice file of `size` bytes holds before it is loaded:
// (size - 44) / 96,000 seconds, 0 below 44 bytes.
std::uint64_t estimated_voice_seconds(std::uint64_t size);
// "0:07 / 0:30" of a loaded clip's position and length in samples.
std::string voice_progress_text(std::uint64_t position, std::uint64_t length);
// A cached voice file is played only when larger than the bare header.
inline bool voice_cache_usable(std::uint64_t size) { return size > kWavHeaderBytes; }

}  // namespace ui
